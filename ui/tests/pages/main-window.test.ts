import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { openPage, shellPolicy, startHarness, type Answer, type Harness, type OpenOptions, type PageUnderTest } from "./harness";
import { entry, pairingState, readyState } from "./states";
import type { AppState } from "../../src/bridge/types";

let harness: Harness;
let current: PageUnderTest | null = null;

beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => {
  await harness?.close();
});
afterEach(async () => {
  if (current) {
    expect(current.errors).toEqual([]);
    await current.close();
  }
  current = null;
});

async function open(state: AppState | Answer, options: Partial<OpenOptions> = {}) {
  const answer = "phase" in state ? { ok: state } : state;
  current = await openPage(harness, {
    answers: { get_state: answer, get_autostart: { ok: false }, open_site: { ok: null }, open_folder: { ok: null } },
    ...options,
  });
  return current;
}

describe("connecting and pairing", () => {
  it("shows the connecting screen until the program answers, and for the starting phase", async () => {
    const p = await open({ hold: true });
    await p.page.getByText("Conectando ao Emberlane…").waitFor();
    expect(await p.page.locator("main svg.logo").getAttribute("width")).toBe("40");
    await p.shot("main-connecting");
    await p.release("get_state", { ok: readyState({ phase: "starting" }) });
    await p.page.getByText("Conectando ao Emberlane…").waitFor();
    await p.answer("get_state", { ok: readyState() });
    await p.emitStateChanged();
    await p.page.getByText("Hoje", { exact: true }).waitFor();
  });

  it("splits the code, counts down every second and asks for a new code at zero", async () => {
    const now = new Date("2026-12-16T12:00:00Z");
    const p = await open(pairingState("K7QF-2MXA", "2026-12-16T12:01:30.400Z"), { clockAt: now });
    const code = p.page.locator(".code");
    await code.waitFor();
    expect(await code.locator("span").allTextContents()).toEqual(["K7QF", "", "2MXA"]);
    expect(await code.getAttribute("aria-label")).toBe("Código K7QF2MXA");
    const waiting = p.page.locator(".waiting");
    expect(await waiting.textContent()).toBe("Aguardando confirmação · expira em 1:30");
    await p.shot("main-pairing");

    await p.page.clock.runFor(1000);
    await expect.poll(() => waiting.textContent()).toBe("Aguardando confirmação · expira em 1:29");
    await p.page.clock.runFor(90_000);
    await expect.poll(() => waiting.textContent()).toBe("Gerando um novo código…");
    // The view never asks for a code itself; it waits for the program's new state.
    expect((await p.calls()).map((c) => c.cmd)).toEqual(["get_state"]);

    await p.page.getByRole("button", { name: "Abrir Minha conta › Herald" }).click();
    expect((await p.calls("open_site")).map((c) => c.args)).toEqual([{ path: "/dashboard/herald" }]);
    await expect.poll(async () => (await p.page.locator(".footnote").textContent())?.startsWith("O app só lê")).toBe(true);
  });

  it.each<[string | null, string[]]>([
    ["ABCDEFGH", ["ABCD", "", "EFGH"]],
    [null, ["", "", ""]],
  ])("shows code %j as %j", async (pairingCode, parts) => {
    const p = await open(pairingState(pairingCode, null));
    await p.page.locator(".code").waitFor();
    expect(await p.page.locator(".code span").allTextContents()).toEqual(parts);
    expect(await p.page.locator(".waiting").textContent()).toBe("Gerando um novo código…");
  });

  it("lets the mouse select the code and nothing else, and warns while offline", async () => {
    const p = await open(pairingState("K7QF-2MXA", null, { hint: "offline" }));
    await p.page.locator(".notice.warn").getByText("Sem conexão com o Emberlane. Tentando de novo…").waitFor();
    // Drag across the code as a user does.
    const first = (await p.page.locator(".code span").first().boundingBox())!;
    const last = (await p.page.locator(".code span").last().boundingBox())!;
    await p.page.mouse.move(first.x + 1, first.y + first.height / 2);
    await p.page.mouse.down();
    await p.page.mouse.move(last.x + last.width + 2, last.y + last.height / 2, { steps: 5 });
    await p.page.mouse.up();
    expect(await p.page.evaluate(() => window.getSelection()?.toString() ?? "")).toBe("K7QF2MXA");
    await p.page.evaluate(() => window.getSelection()?.removeAllRanges());
    await p.page.getByText("Conecte à sua conta").click({ clickCount: 3 });
    expect(await p.page.evaluate(() => window.getSelection()?.toString() ?? "")).toBe("");
    await p.shot("main-pairing-offline");
  });
});

describe("status screen", () => {
  it("shows the plain ready state: pill, empty day, settings and footer", async () => {
    const p = await open(readyState());
    await p.page.getByText("Nenhum evento ainda.", { exact: false }).waitFor();
    expect(await p.page.locator(".brand .pill").textContent()).toBe("Observando");
    expect(await p.page.locator(".brand .pill.live .dot").count()).toBe(1);
    expect(await p.page.locator(".notice").count()).toBe(0);
    expect(await p.page.locator(".card").count()).toBe(2);
    expect(await p.page.locator(".card-title .count").count()).toBe(0);
    expect(await p.page.locator(".footer-characters").textContent()).toBe("Aelin Vantor, Brisa Dourada");
    expect(await p.page.locator(".footer .version").textContent()).toBe("v0.2.1");
    // The footer sits at the bottom of the window.
    const footer = await p.page.locator(".footer").boundingBox();
    expect(footer!.y + footer!.height).toBeGreaterThan(620);
    await p.shot("main-status");
  });

  it("adds the name-reading notice without OCR engines and names nobody without an account", async () => {
    const p = await open(readyState({ ocrEngines: [], account: null }));
    await p.page.getByText("A leitura de nomes não está disponível neste computador.", { exact: false }).waitFor();
    expect(await p.page.locator(".footer-characters").textContent()).toBe("Nenhum personagem verificado");
  });

  it("shows each hint's notice and follows state-changed", async () => {
    const p = await open(readyState({ hint: "noFolder", folderExists: false, watching: false }));
    const cases: [Partial<AppState>, string | null, boolean][] = [
      [
        { hint: "noFolder", folderExists: false, watching: false },
        "Pasta de screenshots não encontrada. Escolha a pasta screenshots do Zorva abaixo. Ela só existe depois que o cliente salva o primeiro screenshot.",
        true,
      ],
      [
        { hint: "noScreenshots" },
        "Nenhum screenshot nos últimos 30 minutos. Nas opções do cliente, ative Auto Screenshots e marque level up, achievement, boss, bestiary e morte.",
        false,
      ],
      [{ hint: "offline" }, "Sem conexão com o Emberlane. Os eventos ficam na fila e são enviados quando a conexão voltar.", true],
      [{ hint: null }, null, false],
    ];
    for (const [change, text, warn] of cases) {
      await p.answer("get_state", { ok: readyState(change) });
      await p.emitStateChanged();
      if (text === null) {
        await expect.poll(() => p.page.locator(".notice").count()).toBe(0);
        continue;
      }
      await expect.poll(() => p.page.locator(".notice").first().textContent()).toBe(text);
      expect(await p.page.locator(".notice.warn").count()).toBe(warn ? 1 : 0);
      await p.shot(`main-hint-${change.hint}`);
    }
    expect(await p.page.locator(".notice strong").count()).toBe(0);
  });

  it.each<[Partial<AppState>, string, string]>([
    [{ paused: true, hint: "offline" }, "Pausado", "pill"],
    [{ hint: "offline" }, "Offline", "pill warn"],
    [{ watching: false, hint: "noFolder", folderExists: false }, "Sem pasta", "pill warn"],
  ])("header pill for %j", async (change, text, classes) => {
    const p = await open(readyState(change));
    const pill = p.page.locator(".brand .pill");
    await pill.waitFor();
    expect(await pill.textContent()).toBe(text);
    expect(await pill.getAttribute("class")).toBe(classes);
  });

  it("warns about each unverified character with a link to verify it", async () => {
    const p = await open(readyState({ unverified: ["Corvo Sereno", "Dorna Kel"] }));
    const notices = p.page.locator(".notice.warn");
    await expect.poll(() => notices.count()).toBe(2);
    expect(await notices.nth(0).textContent()).toBe(
      "Corvo Sereno não é um personagem verificado na sua conta, então os eventos dele não aparecem no perfil. Verificar personagem",
    );
    expect(await notices.nth(1).locator("strong").textContent()).toBe("Dorna Kel");
    await notices.nth(1).getByRole("button", { name: "Verificar personagem" }).click();
    expect((await p.calls("open_site")).map((c) => c.args)).toEqual([{ path: "/dashboard/characters" }]);
  });
});

describe("import card", () => {
  const offer = [
    { name: "Aelin Vantor", verified: true, total: 12, achievements: 5, bestiary: 4, bosses: 3 },
    { name: "Zé Ninguém", verified: false, total: 40, achievements: 40, bestiary: 0, bosses: 0 },
    { name: "Brisa Dourada", verified: true, total: 3, achievements: 1, bestiary: 1, bosses: 1 },
  ];

  it("lists verified then unverified characters, counts only verified ones and answers once", async () => {
    const p = await open(readyState({ backfill: offer }));
    const card = p.page.locator(".card.accent");
    await card.waitFor();
    expect(await card.locator(".card-title").textContent()).toBe("Importar o que já aconteceu?");
    expect(await card.locator("li").allInnerTexts()).toEqual([
      "Aelin Vantor\n12 eventos · 5 achievements · 4 bestiary · 3 bosses",
      "Brisa Dourada\n3 eventos · 1 achievements · 1 bestiary · 1 bosses",
      "Zé Ninguém\nNão verificado · 40 eventos ignorados",
    ]);
    expect(await card.locator("li.unverified").evaluate((li) => getComputedStyle(li).opacity)).toBe("0.7");
    await p.shot("main-import-offer");

    await p.answer("answer_backfill", { hold: true });
    await card.getByRole("button", { name: "Importar 15 eventos" }).click();
    expect(await card.getByRole("button", { name: "Agora não" }).isDisabled()).toBe(true);
    expect(await card.getByRole("button", { name: "Importar 15 eventos" }).isDisabled()).toBe(true);
    await p.release("answer_backfill", { ok: readyState({ backfillProgress: [50, 120] }) });
    const progress = p.page.locator(".card", { hasText: "Importando histórico" });
    await progress.waitFor();
    expect(await progress.locator(".mono").textContent()).toBe("50 de 120");
    expect(await progress.locator("progress").evaluate((bar: HTMLProgressElement) => [bar.value, bar.max])).toEqual([50, 120]);
    expect((await p.calls("answer_backfill")).map((c) => c.args)).toEqual([{ import: true }]);
    await p.shot("main-import-progress");
  });

  it("keeps the card and enables the buttons again when the answer fails", async () => {
    const p = await open(readyState({ backfill: offer }));
    await p.answer("answer_backfill", { err: "boom" });
    await p.page.getByRole("button", { name: "Agora não" }).click();
    await expect.poll(() => p.page.getByRole("button", { name: "Agora não" }).isEnabled()).toBe(true);
    expect(await p.page.locator(".card.accent").count()).toBe(1);
    expect((await p.calls("answer_backfill")).map((c) => c.args)).toEqual([{ import: false }]);
  });

  it("disables the import of an offer without verified characters but not its refusal", async () => {
    const p = await open(readyState({ backfill: [offer[1]] }));
    await p.page.locator(".card.accent").waitFor();
    expect(await p.page.getByRole("button", { name: "Importar 0 eventos" }).isDisabled()).toBe(true);
    expect(await p.page.getByRole("button", { name: "Agora não" }).isEnabled()).toBe(true);
  });
});

describe("today's events", () => {
  // 11:00 in São Paulo: local midnight is 03:00 UTC.
  const now = new Date("2026-12-16T14:00:00Z");
  const recent = [
    entry({ type: "ACHIEVEMENT", name: "Alguém Tem Que Fazer o Trabalho Sujo de Todo Mundo Aqui", occurredAt: "2026-12-16T12:05:00.250Z", status: "sent" }),
    entry({ type: "BOSS_DEFEATED", name: "Ferumbras", occurredAt: "2026-12-16T10:00:00Z", status: "rejected", reason: "character not verified", character: "Zé Ninguém" }),
    entry({ type: "DEATH_PVP", occurredAt: "2026-12-16T03:00:00Z" }),
    entry({ type: "LEVEL_UP", occurredAt: "2026-12-16T02:59:00Z" }),
    entry({ type: "SKILL_UP", occurredAt: "2026-12-15T12:00:00Z" }),
  ];

  it("lists only the local day's entries with local times, labels, statuses and the queue count", async () => {
    const p = await open(readyState({ recent, queueLen: 3 }), { clockAt: now });
    const rows = p.page.locator(".event");
    await expect.poll(() => rows.count()).toBe(3);
    expect(await p.page.locator(".card-title .count").textContent()).toBe("3 na fila");
    expect(await rows.locator(".event-time").allTextContents()).toEqual(["09:05", "07:00", "00:00"]);
    expect(await rows.locator(".event-kind").allTextContents()).toEqual([
      "Achievement · Alguém Tem Que Fazer o Trabalho Sujo de Todo Mundo Aqui",
      "Boss derrotado · Ferumbras",
      "Morte (PvP)",
    ]);
    expect(await rows.locator(".event-character").allTextContents()).toEqual(["Aelin Vantor", "Zé Ninguém", "Aelin Vantor"]);
    const statuses = rows.locator(".event-status");
    expect(await statuses.allTextContents()).toEqual(["enviado", "recusado", "na fila"]);
    expect(await statuses.nth(1).getAttribute("title")).toBe("character not verified");
    expect(await statuses.nth(0).getAttribute("title")).toBeNull();
    const colours = await statuses.evaluateAll((els) => els.map((el) => getComputedStyle(el).color));
    expect(colours).toEqual(["rgb(127, 227, 172)", "rgb(255, 138, 128)", "rgb(154, 157, 165)"]);
    // A long name is cut with an ellipsis rather than wrapping the line.
    const kind = rows.nth(0).locator(".event-kind");
    expect(await kind.evaluate((el) => el.scrollWidth > el.clientWidth)).toBe(true);
    await p.shot("main-today");
  });

  it("follows the computer's zone, not UTC", async () => {
    const p = await open(readyState({ recent }), { clockAt: now, timezoneId: "UTC" });
    await expect.poll(() => p.page.locator(".event-time").allTextContents()).toEqual(["12:05", "10:00", "03:00", "02:59"]);
  });
});

describe("settings", () => {
  it("keeps the end of a long folder visible and opens or changes the folder", async () => {
    const folder = "/home/aelin/.local/share/Zorva/packages/Zorva/a-very-deep/folder-tree/that-goes/on-and-on/screenshots";
    const p = await open(readyState({ folder }), {});
    await p.answer("choose_folder", { ok: readyState({ folder: "/mnt/jogo/screenshots", folderExists: false }) });
    const detail = p.page.locator(".folder");
    await detail.waitFor();
    expect(await detail.getAttribute("title")).toBe(folder);
    const [box, text] = await Promise.all([detail.boundingBox(), detail.locator("bdi").boundingBox()]);
    expect(text!.x).toBeLessThan(box!.x); // the start is cut off
    expect(text!.x + text!.width).toBeLessThanOrEqual(box!.x + box!.width + 1); // the end stays in view
    await p.shot("main-settings-long-folder");

    await p.page.getByRole("button", { name: "Abrir", exact: true }).click();
    expect(await p.calls("open_folder")).toHaveLength(1);
    await p.page.getByRole("button", { name: "Trocar" }).click();
    await expect.poll(() => detail.textContent()).toBe("/mnt/jogo/screenshots");
    expect(await p.page.getByRole("button", { name: "Abrir", exact: true }).count()).toBe(0);
  });

  it("says when no folder is chosen", async () => {
    const p = await open(readyState({ folder: null, folderExists: false, hint: "noFolder", watching: false }));
    await expect.poll(() => p.page.locator(".folder").textContent()).toBe("Nenhuma pasta escolhida");
  });

  it("flips each switch through its command and shows the program's answer", async () => {
    const p = await open(readyState(), {});
    // The status screen asks once when it appears; only a later answer of true must go unread.
    await expect.poll(async () => (await p.calls("get_autostart")).length).toBe(1);
    await p.answer("get_autostart", { ok: true });
    await p.emitStateChanged();
    const sw = (name: string) => p.page.getByRole("switch", { name });
    await p.page.getByText("Configurações").waitFor();
    // The autostart flag is read when the status screen appears, and not again on state-changed.
    expect(await sw("Abrir com o computador").isChecked()).toBe(false);

    await p.answer("set_clipboard", { ok: readyState({ clipboardEnabled: false }) });
    await p.page.getByText("Salvar hunts copiadas").click();
    await expect.poll(() => sw("Salvar hunts copiadas").isChecked()).toBe(false);
    expect(await sw("Salvar hunts copiadas").getAttribute("aria-checked")).toBe("false");

    await p.answer("set_paused", { err: "argument error" });
    await sw("Pausar envio").click();
    await expect.poll(async () => (await p.calls("set_paused")).length).toBe(1);
    expect(await sw("Pausar envio").isChecked()).toBe(false);
    await p.answer("set_paused", { ok: readyState({ clipboardEnabled: false, paused: true }) });
    await sw("Pausar envio").click();
    await expect.poll(() => sw("Pausar envio").isChecked()).toBe(true);
    expect(await p.page.locator(".brand .pill").textContent()).toBe("Pausado");

    await p.answer("set_autostart", { ok: true });
    await p.page.getByText("Começa minimizado na bandeja.").click();
    await expect.poll(() => sw("Abrir com o computador").isChecked()).toBe(true);

    expect((await p.calls()).filter((c) => c.cmd.startsWith("set_"))).toEqual([
      { cmd: "set_clipboard", args: { enabled: false } },
      { cmd: "set_paused", args: { paused: true } },
      { cmd: "set_paused", args: { paused: true } },
      { cmd: "set_autostart", args: { enabled: true } },
    ]);
    expect(await p.calls("get_autostart")).toHaveLength(1);
    await p.shot("main-settings-switched");
  });

  it("opens the site and disconnects back to pairing", async () => {
    const p = await open(readyState());
    await p.answer("disconnect", { ok: pairingState("NEW1-CODE", null) });
    await p.page.getByRole("button", { name: "Abrir no site" }).click();
    expect((await p.calls("open_site")).map((c) => c.args)).toEqual([{ path: "/dashboard/herald" }]);
    await p.page.getByRole("button", { name: "Desconectar" }).click();
    await p.page.getByText("Conecte à sua conta").waitFor();
    expect(await p.page.locator(".code").getAttribute("aria-label")).toBe("Código NEW1CODE");
  });
});

describe("the bridge", () => {
  it("reads again on every state-changed and shows each answer as it arrives", async () => {
    const p = await open(readyState());
    await p.page.getByText("Hoje", { exact: true }).waitFor();
    await p.answer("get_state", { hold: true });
    await p.emitStateChanged();
    await p.emitStateChanged();
    await p.release("get_state", { ok: readyState({ queueLen: 1 }) });
    await expect.poll(() => p.page.locator(".count").textContent()).toBe("1 na fila");
    await p.release("get_state", { ok: readyState({ queueLen: 2 }) });
    await expect.poll(() => p.page.locator(".count").textContent()).toBe("2 na fila");
    expect(await p.calls("get_state")).toHaveLength(3);
  });

  it("keeps the screen it shows when an answer has another shape", async () => {
    const shapeFaults = () => p.errors.filter((error) => /answered in an unexpected shape/.test(error)).length;
    const p = await open({ ...readyState(), recent: null } as unknown as AppState);
    await expect.poll(shapeFaults).toBe(1);
    expect(await p.page.getByText("Conectando ao Emberlane…").isVisible()).toBe(true);

    await p.answer("get_state", { ok: readyState({ queueLen: 1 }) });
    await p.emitStateChanged();
    await p.page.getByText("1 na fila").waitFor();
    await p.answer("choose_folder", { ok: { ...readyState(), account: { characters: null, parties: [] } } });
    await p.page.getByRole("button", { name: "Trocar" }).click();
    await expect.poll(shapeFaults).toBe(2);
    const { hint: _, ...withoutHint } = readyState({ queueLen: 5 });
    await p.answer("get_state", { ok: withoutHint });
    await p.emitStateChanged();
    await expect.poll(shapeFaults).toBe(3);
    expect(await p.page.locator(".count").textContent()).toBe("1 na fila");
    expect(p.errors).toHaveLength(3);
    p.errors.length = 0;
  });

  it.each(["", "?view=main", "?view=Hunt"])("draws the main window for the query %j", async (query) => {
    const p = await open(readyState(), { view: query.replace("?view=", "") || undefined });
    await p.page.getByText("Configurações").waitFor();
    expect(await p.page.evaluate(() => (window as any).__TEST__.listeners("state-changed"))).toBe(1);
  });
});

describe("theme", () => {
  it("draws the shared pieces in the theme's sizes and colours, in the fallback fonts", async () => {
    const p = await open(readyState({ hint: "offline" }));
    await p.page.getByText("Configurações").waitFor();
    const styles = await p.page.evaluate(() => {
      const read = (selector: string, props: string[]) => {
        const style = getComputedStyle(document.querySelector(selector)!);
        return Object.fromEntries(props.map((prop) => [prop, style.getPropertyValue(prop)]));
      };
      return {
        body: read("body", ["background-color", "color", "font-size", "line-height", "user-select"]),
        main: read("main", ["padding-top", "padding-left", "row-gap"]),
        brand: read(".brand > span", ["font-size", "font-weight", "color"]),
        card: read(".card", ["background-color", "border-top-color", "border-radius", "padding-top"]),
        title: read(".card-title", ["font-size", "font-weight"]),
        pill: read(".brand .pill", ["color", "background-color", "font-size", "padding-left"]),
        notice: read(".notice", ["color", "background-color", "border-radius", "font-size"]),
        label: read(".row-label", ["font-size", "font-weight"]),
        detail: read(".row-detail:not(.folder)", ["font-size", "color"]),
        ghost: read(".button.ghost", ["padding-top", "padding-left", "font-size", "border-top-color"]),
        switchOn: read(".switch:checked", ["width", "height", "background-color"]),
        switchOff: read(".switch:not(:checked)", ["background-color"]),
        danger: read(".link.danger", ["color"]),
        version: read(".version", ["color", "font-family"]),
      };
    });
    expect(styles).toEqual({
      body: {
        "background-color": "rgb(13, 14, 16)",
        color: "rgb(242, 242, 239)",
        "font-size": "14px",
        "line-height": "20.3px",
        "user-select": "none",
      },
      main: { "padding-top": "18px", "padding-left": "18px", "row-gap": "12px" },
      brand: { "font-size": "14px", "font-weight": "600", color: "rgb(242, 242, 239)" },
      card: { "background-color": "rgb(22, 23, 26)", "border-top-color": "rgb(38, 40, 45)", "border-radius": "14px", "padding-top": "14px" },
      title: { "font-size": "13px", "font-weight": "600" },
      pill: { color: "rgb(246, 211, 101)", "background-color": "rgb(42, 36, 20)", "font-size": "12px", "padding-left": "10px" },
      notice: { color: "rgb(246, 211, 101)", "background-color": "rgb(42, 36, 20)", "border-radius": "12px", "font-size": "13px" },
      label: { "font-size": "14px", "font-weight": "500" },
      detail: { "font-size": "12px", color: "rgb(154, 157, 165)" },
      ghost: { "padding-top": "6px", "padding-left": "10px", "font-size": "13px", "border-top-color": "rgb(42, 44, 49)" },
      switchOn: { width: "34px", height: "20px", "background-color": "rgb(140, 141, 255)" },
      switchOff: { "background-color": "rgb(42, 44, 49)" },
      danger: { color: "rgb(255, 138, 128)" },
      version: { color: "rgb(52, 54, 60)", "font-family": '"Geist Mono", ui-monospace, "Cascadia Mono", Consolas, monospace' },
    });
    // The font service is out of reach: the page asked for it and drew without it.
    expect(await p.page.locator('link[rel="stylesheet"][href^="https://fonts.googleapis.com/css2?"]').count()).toBe(1);
  });

  it("outlines what the keyboard focuses and stops moving when asked for reduced motion", async () => {
    const p = await open(readyState());
    await p.page.getByText("Configurações").waitFor();
    await p.page.keyboard.press("Tab");
    const focus = await p.page.evaluate(() => {
      const style = getComputedStyle(document.activeElement!);
      return [document.activeElement!.textContent, style.outlineStyle, style.outlineWidth, style.outlineColor, style.outlineOffset];
    });
    expect(focus).toEqual(["Abrir", "solid", "2px", "rgb(140, 141, 255)", "2px"]);
    const animation = () => p.page.locator(".dot").evaluate((el) => getComputedStyle(el).animationName);
    expect(await animation()).toBe("pulse");
    await p.page.emulateMedia({ reducedMotion: "reduce" });
    expect(await animation()).toBe("none");
  });

  it("asks nothing of the network but its own files and the web fonts", async () => {
    const p = await open(readyState());
    const requested: string[] = [];
    p.page.on("request", (request) => requested.push(request.url()));
    await p.page.reload();
    await p.page.getByText("Configurações").waitFor();
    const foreign = requested.filter((url) => !url.startsWith(harness.origin) && !url.startsWith("https://fonts.googleapis.com/"));
    expect(foreign).toEqual([]);
    expect(requested.filter((url) => url.startsWith(harness.origin)).map((url) => new URL(url).pathname.replace(/-[\w-]+\./, "-HASH."))).toEqual([
      "/index.html",
      "/assets/index-HASH.js",
      "/assets/index-HASH.css",
    ]);
  });
});

describe("the content security policy", () => {
  it("is the shell's: the page may connect to its own origin and nowhere else", async () => {
    const p = await open(readyState());
    await p.page.getByText("Configurações").waitFor();
    const response = await p.page.request.get(`${harness.origin}/index.html`);
    expect(response.headers()["content-security-policy"]).toBe(shellPolicy());
    const outcome = await p.page.evaluate(async () => {
      const refused: string[] = [];
      document.addEventListener("securitypolicyviolation", (event) => refused.push(event.effectiveDirective));
      const reach = (url: string) => fetch(url).then(() => "answered", () => "refused");
      const own = await reach("/index.html");
      const other = await reach("http://localhost:9/");
      // The violation is reported as a task of its own, after the refused fetch has settled.
      for (let wait = 0; wait < 50 && refused.length === 0; wait++) await new Promise((done) => setTimeout(done, 10));
      return { own, other, refused };
    });
    expect(outcome).toEqual({ own: "answered", other: "refused", refused: ["connect-src"] });
    // Chromium reports the refused connection on the console; that is the policy at work, not a page fault.
    expect(p.errors.every((error) => /Content Security Policy|Failed to fetch/.test(error))).toBe(true);
    p.errors.length = 0;
  });
});
