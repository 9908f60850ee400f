// Prints the size of the built script and stylesheet (raw and brotli) and how fast Chromium draws the first
// screen of each window once the bridge has answered.
import { readdirSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";
import { openPage, startHarness } from "../tests/pages/harness";
import { entry, huntOffer, readyState } from "../tests/pages/states";
import { kPartyReport } from "../tests/unit/fixtures";

const kRuns = 25;
const dist = resolve(import.meta.dirname, "../dist");

function sizes() {
  const assets = join(dist, "assets");
  for (const name of readdirSync(assets).sort()) {
    const bytes = readFileSync(join(assets, name));
    const brotli = brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } });
    const kind = name.endsWith(".js") ? "script" : name.endsWith(".css") ? "stylesheet" : "asset";
    console.log(`${kind.padEnd(10)} ${name.padEnd(24)} raw ${String(bytes.length).padStart(7)} B   brotli ${String(brotli.length).padStart(6)} B (${(brotli.length / 1024).toFixed(1)} KiB)`);
  }
}

// Runs in the page: notes when the bridge answered and when the first frame with the view's content was drawn.
function probe() {
  const w = window as unknown as Record<string, any>;
  const marks: Record<string, number> = {};
  w.__BENCH__ = marks;
  const host = w.__HERALD__;
  const invoke = host.invoke.bind(host);
  host.invoke = (cmd: string, args: unknown) =>
    invoke(cmd, args).then((value: unknown) => {
      marks.answered ??= performance.now();
      return value;
    });
  new MutationObserver((_, observer) => {
    const root = document.getElementById("root");
    if (root && root.querySelector("h1, .card, .brand")) {
      observer.disconnect();
      marks.dom = performance.now();
      requestAnimationFrame(() => {
        marks.frame = performance.now();
      });
    }
  }).observe(document, { childList: true, subtree: true });
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) if (e.name === "first-contentful-paint") marks.fcp = e.startTime;
  }).observe({ type: "paint", buffered: true });
}

function stats(values: number[]) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return `median ${at(0.5).toFixed(1)} ms   p90 ${at(0.9).toFixed(1)} ms   max ${sorted[sorted.length - 1].toFixed(1)} ms`;
}

async function timing() {
  const harness = await startHarness();
  const recent = Array.from({ length: 30 }, (_, i) =>
    entry({ occurredAt: new Date(Date.now() - i * 60_000).toISOString(), status: i % 3 ? "sent" : "queued" }),
  );
  const windows = [
    { label: "main window", view: "main", answers: { get_state: { ok: readyState({ recent, queueLen: 4 }) }, get_autostart: { ok: true } } },
    { label: "hunt window", view: "hunt", answers: { get_hunt: { ok: huntOffer(kPartyReport, "party") } } },
  ];
  for (const w of windows) {
    const fromNavigation: number[] = [];
    const afterAnswer: number[] = [];
    const answered: number[] = [];
    const toDom: number[] = [];
    for (let run = 0; run < kRuns; run++) {
      const p = await openPage(harness, { view: w.view, answers: w.answers, blockFonts: false });
      await p.page.addInitScript(probe);
      await p.page.reload();
      await p.page.waitForFunction(() => (window as any).__BENCH__?.frame && (window as any).__BENCH__?.fcp);
      const marks = (await p.page.evaluate(() => (window as any).__BENCH__)) as Record<string, number>;
      const drawn = Math.max(marks.fcp, marks.frame);
      fromNavigation.push(drawn);
      afterAnswer.push(drawn - marks.answered);
      answered.push(marks.answered);
      toDom.push(marks.dom - marks.answered);
      await p.close();
    }
    console.log(`${w.label}: navigation to first drawn screen   ${stats(fromNavigation)}`);
    console.log(`${w.label}: navigation to bridge answer       ${stats(answered)}`);
    console.log(`${w.label}: bridge answer to view in the DOM    ${stats(toDom)}`);
    console.log(`${w.label}: bridge answer to first drawn screen ${stats(afterAnswer)}`);
  }
  await harness.close();
}

sizes();
await timing();
