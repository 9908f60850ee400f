// Drives the built page (ui/dist) in Debian's Chromium, served from a small static server on loopback, with a
// double of the program's bridge injected before the page's own script runs.
import { createServer, type Server } from "node:http";
import { mkdirSync, readFileSync, existsSync } from "node:fs";
import { extname, join, normalize, resolve } from "node:path";
import type { AddressInfo } from "node:net";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";

const kDist = resolve(import.meta.dirname, "../../dist");
export const kShots = resolve(import.meta.dirname, "../../../test-output/ui");

const kShellAssets = resolve(import.meta.dirname, "../../../desktop/src/shell/assets.cpp");

/**
 * The policy the program sends with every page it serves, read from the shell's own source (the string literals
 * that `content_security_policy()` returns), so that the page is tested under the policy it really gets.
 */
export function shellPolicy(): string {
  const source = readFileSync(kShellAssets, "utf8");
  const body = /std::string content_security_policy\(\)\s*\{\s*return\s+((?:"(?:[^"\\]|\\.)*"\s*)+);\s*\}/.exec(source);
  if (!body) throw new Error(`content_security_policy() no longer returns string literals: ${kShellAssets}`);
  const literals = [...body[1].matchAll(/"((?:[^"\\]|\\.)*)"/g)];
  return literals.map((literal) => JSON.parse(`"${literal[1]}"`) as string).join("");
}

const kPolicy = shellPolicy();

const kTypes: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
};

export interface Harness {
  origin: string;
  browser: Browser;
  close(): Promise<void>;
}

function serve(): Promise<Server> {
  const server = createServer((request, response) => {
    const path = new URL(request.url ?? "/", "http://127.0.0.1").pathname;
    const relative = path === "/" ? "/index.html" : path;
    const file = normalize(join(kDist, relative));
    if (!file.startsWith(kDist) || !existsSync(file)) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, {
      "Content-Type": kTypes[extname(file)] ?? "application/octet-stream",
      "Content-Security-Policy": kPolicy,
      "Cache-Control": "no-store",
    });
    response.end(readFileSync(file));
  });
  return new Promise((done) => server.listen(0, "127.0.0.1", () => done(server)));
}

export async function startHarness(): Promise<Harness> {
  if (!existsSync(join(kDist, "index.html"))) throw new Error("build the page first: npm run build");
  mkdirSync(kShots, { recursive: true });
  const server = await serve();
  // Playwright starts every launch on a fresh user-data folder of its own and removes it on close.
  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    browser,
    async close() {
      await browser.close();
      await new Promise((done) => server.close(done));
    },
  };
}

/** What the double answers for a command: a value, an error text, or a call held until the test settles it. */
export type Answer = { ok: unknown } | { err: string } | { hold: true };

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

// Runs inside the page before its scripts. It stands where the desktop shell's injected bridge stands.
function installDouble(initial: Record<string, Answer>) {
  const calls: { cmd: string; args: unknown }[] = [];
  const answers: Record<string, unknown> = { ...initial };
  const held: { cmd: string; resolve: (v: unknown) => void; reject: (e: Error) => void }[] = [];
  const listeners = new Map<string, Set<() => void>>();
  const w = window as unknown as Record<string, unknown>;
  w.__HERALD__ = {
    invoke(cmd: string, args: unknown) {
      calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
      const answer = answers[cmd] as { ok?: unknown; err?: string; hold?: boolean } | undefined;
      if (!answer) return Promise.reject(new Error(`unknown command ${cmd}`));
      if (answer.hold) return new Promise((resolve, reject) => held.push({ cmd, resolve, reject }));
      if (answer.err !== undefined) return Promise.reject(new Error(answer.err));
      return Promise.resolve(JSON.parse(JSON.stringify(answer.ok ?? null)));
    },
    listen(event: string, callback: () => void) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(callback);
      return () => listeners.get(event)!.delete(callback);
    },
    emit(event: string) {
      for (const callback of [...(listeners.get(event) ?? [])]) callback();
    },
  };
  w.__TEST__ = {
    calls,
    answers,
    held,
    listeners: (event: string) => listeners.get(event)?.size ?? 0,
  };
}

export class PageUnderTest {
  readonly errors: string[] = [];
  constructor(
    readonly context: BrowserContext,
    readonly page: Page,
  ) {
    page.on("pageerror", (error) => this.errors.push(String(error)));
    page.on("console", (message) => {
      if (message.type() === "error" && !/fonts\.g|ERR_FAILED|ERR_NAME|ERR_INTERNET/.test(message.text() + message.location().url))
        this.errors.push(message.text());
    });
  }

  /** Sets what the double answers for a command from now on. */
  async answer(cmd: string, answer: Answer) {
    await this.page.evaluate(([c, a]) => {
      ((window as any).__TEST__.answers as Record<string, unknown>)[c as string] = a;
    }, [cmd, answer] as const);
  }

  /** Settles the oldest held call of a command. */
  async release(cmd: string, outcome: { ok: unknown } | { err: string }) {
    await this.page.waitForFunction((c) => (window as any).__TEST__.held.some((h: any) => h.cmd === c), cmd);
    await this.page.evaluate(
      ([c, o]) => {
        const held = (window as any).__TEST__.held as any[];
        const at = held.findIndex((h) => h.cmd === c);
        const [call] = held.splice(at, 1);
        const outcome = o as { ok?: unknown; err?: string };
        if (outcome.err !== undefined) call.reject(new Error(outcome.err));
        else call.resolve(outcome.ok);
      },
      [cmd, outcome] as const,
    );
  }

  async emitStateChanged() {
    await this.page.evaluate(() => (window as any).__HERALD__.emit("state-changed"));
  }

  async calls(cmd?: string): Promise<Call[]> {
    const all = (await this.page.evaluate(() => (window as any).__TEST__.calls)) as Call[];
    return cmd ? all.filter((call) => call.cmd === cmd) : all;
  }

  async shot(name: string) {
    await this.page.screenshot({ path: join(kShots, `${name}.png`) });
  }

  async close() {
    await this.context.close();
  }
}

export interface OpenOptions {
  view?: "main" | "hunt" | string;
  answers: Record<string, Answer>;
  timezoneId?: string;
  /** Installs a controllable clock at this time before the page loads. */
  clockAt?: Date;
  waitFor?: string;
  /** Refuses the font service's requests from the test's side (the default) instead of leaving them to DNS. */
  blockFonts?: boolean;
}

export async function openPage(harness: Harness, options: OpenOptions): Promise<PageUnderTest> {
  const hunt = options.view === "hunt";
  const context = await harness.browser.newContext({
    viewport: hunt ? { width: 380, height: 500 } : { width: 440, height: 660 },
    timezoneId: options.timezoneId ?? "America/Sao_Paulo",
    locale: "pt-BR",
  });
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: harness.origin });
  // The font service cannot be reached from here; refuse it at once so that every run behaves alike.
  if (options.blockFonts ?? true) {
    await context.route(/^https:\/\/fonts\./, (route) => route.abort("internetdisconnected"));
  }
  const page = await context.newPage();
  if (options.clockAt) await page.clock.install({ time: options.clockAt });
  await page.addInitScript(installDouble, options.answers);
  const under = new PageUnderTest(context, page);
  const query = options.view === undefined || options.view === "main" ? "" : `?view=${options.view}`;
  await page.goto(`${harness.origin}/index.html${query}`);
  if (options.waitFor) await page.getByText(options.waitFor, { exact: false }).first().waitFor();
  return under;
}
