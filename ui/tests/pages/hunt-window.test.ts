import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import type { Locator } from "playwright-core";
import { openPage, startHarness, type Answer, type Harness, type OpenOptions, type PageUnderTest } from "./harness";
import { huntOffer } from "./states";
import type { HuntOffer } from "../../src/bridge/types";
import { kLosingPartyReport, kPartyReport, kSoloReport, sharedReports } from "../unit/fixtures";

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

async function open(offer: HuntOffer, extra: Record<string, Answer> = {}, options: Partial<OpenOptions> = {}) {
  current = await openPage(harness, {
    view: "hunt",
    answers: { get_hunt: { ok: offer }, dismiss_hunt: { ok: null }, ...extra },
    ...options,
  });
  return current;
}

const party = (change: Partial<HuntOffer> = {}) => huntOffer(kPartyReport, "party", change);
const solo = (change: Partial<HuntOffer> = {}) => huntOffer(kSoloReport, "solo", change);
const button = (p: PageUnderTest, name: string) => p.page.getByRole("button", { name, exact: true });
// Empties a field and types the text key by key, as a user does.
async function typeInto(field: Locator, text: string) {
  await field.fill("");
  if (text !== "") await field.pressSequentially(text);
}

describe("party form", () => {
  it("shows the session, the players and the transfers that even out the party", async () => {
    const p = await open(party());
    await p.page.getByText("Salvar esta hunt na party?").waitFor();
    expect(await p.page.locator(".summary > .mono").textContent()).toBe(
      "2026-12-15, 20:14:03 → 2026-12-15, 22:31:47 · 02:17h",
    );
    expect(await p.page.locator(".total").allInnerTexts()).toEqual(["Loot\n1.482.310", "Supplies\n612.004", "Balance\n870.306"]);
    expect(await p.page.locator(".player-list li").allInnerTexts()).toEqual([
      "Aelin Vantor\n311.500",
      "Brisa Dourada\n213.906",
      "Corvo Sereno\n344.900",
    ]);
    expect(await p.page.locator(".transfers-label").textContent()).toBe("Transfers · cada um fica com 290.102");
    expect(await p.page.locator(".transfer .transfer-text").allInnerTexts()).toEqual([
      "Aelin Vantor → Brisa Dourada\ntransfer 21398 to Brisa Dourada",
      "Corvo Sereno → Brisa Dourada\ntransfer 54798 to Brisa Dourada",
    ]);
    expect(await p.page.locator(".transfer strong").allTextContents()).toEqual(["Aelin Vantor", "Corvo Sereno"]);
    expect(await p.page.locator("select").first().locator("option").allTextContents()).toEqual([
      "Os Destemidos · 4 membros",
      "Dupla · 1 membro",
      "Vazia · 0 membros",
    ]);
    expect(await p.page.getByLabel("Party", { exact: true }).inputValue()).toBe("p-1");
    expect(await p.page.getByLabel("Nome da hunt").getAttribute("placeholder")).toBe("Hunt 2026-12-15");
    expect(await p.page.getByLabel("Usar sempre este nome").isDisabled()).toBe(true);
    await p.shot("hunt-party");
  });

  it("colours losses and says when nobody needs to transfer", async () => {
    const even = kPartyReport.replace(/Balance: 213,906/, "Balance: 311,500").replace(/Balance: 344,900/, "Balance: 311,500");
    const p = await open(huntOffer(even, "party"));
    await p.page.getByText("Ninguém precisa transferir.").waitFor();
    expect(await p.page.locator(".transfers-label").textContent()).toBe("Transfers · cada um fica com 311.500");
    await p.answer("get_hunt", { ok: huntOffer(kLosingPartyReport, "party") });
    await p.emitStateChanged();
    await expect.poll(() => p.page.locator(".total .mono").last().textContent()).toBe("-75.500");
    expect(await p.page.locator(".total .mono").last().getAttribute("class")).toContain("negative");
    expect(await p.page.locator(".total .mono").first().getAttribute("class")).toBe("mono");
  });

  it("copies a transfer command and confirms it for 1.8 s, even when another line was copied since", async () => {
    const p = await open(party(), {}, { clockAt: new Date("2026-12-16T12:00:00Z") });
    const lines = p.page.locator(".transfer");
    await lines.first().waitFor();
    await lines.nth(0).getByRole("button", { name: "Copiar" }).click();
    await expect.poll(() => lines.nth(0).locator("button").textContent()).toBe("Copiado");
    expect(await p.page.evaluate(() => navigator.clipboard.readText())).toBe("transfer 21398 to Brisa Dourada");
    await p.page.clock.runFor(1000);
    await lines.nth(1).getByRole("button", { name: "Copiar" }).click();
    await expect.poll(() => lines.locator("button").allTextContents()).toEqual(["Copiar", "Copiado"]);
    expect(await p.page.evaluate(() => navigator.clipboard.readText())).toBe("transfer 54798 to Brisa Dourada");
    await p.shot("hunt-party-copied");
    // The first copy's timer clears whichever line shows the confirmation.
    await p.page.clock.runFor(850);
    await expect.poll(() => lines.locator("button").allTextContents()).toEqual(["Copiar", "Copiar"]);
  });

  it("changes nothing when the clipboard refuses the text", async () => {
    const p = await open(party());
    await p.page.locator(".transfer").first().waitFor();
    await p.page.evaluate(() => {
      navigator.clipboard.writeText = () => Promise.reject(new Error("denied"));
    });
    await p.page.locator(".transfer button").first().click();
    await p.page.waitForTimeout(100);
    expect(await p.page.locator(".transfer button").allTextContents()).toEqual(["Copiar", "Copiar"]);
  });

  it("groups characters and counts extra expenses in the split", async () => {
    const p = await open(party());
    await p.page.getByText("Avançado").click();
    expect(await p.page.getByLabel("Gasto extra de Aelin Vantor").getAttribute("placeholder")).toBe("0");
    await p.page.getByLabel("Agrupar personagens").check();
    const choice = (name: string) => p.page.getByLabel(`Contabilizar ${name} em`);
    expect(await choice("Aelin Vantor").locator("option").allTextContents()).toEqual([
      "Próprio (separado)",
      "Brisa Dourada",
      "Corvo Sereno",
    ]);
    await choice("Corvo Sereno").selectOption("Aelin Vantor");
    // Aelin now takes Corvo's balance in: 656,400 against Brisa's 213,906.
    expect(await choice("Aelin Vantor").isDisabled()).toBe(true);
    expect(await choice("Brisa Dourada").locator("option").allTextContents()).toEqual(["Próprio (separado)", "Aelin Vantor"]);
    expect(await p.page.locator(".transfer-command").allTextContents()).toEqual(["transfer 221247 to Brisa Dourada"]);
    expect(await p.page.locator(".expense-list li span").allTextContents()).toEqual(["Aelin Vantor", "Brisa Dourada"]);
    await p.shot("hunt-party-grouped");

    await p.page.getByLabel("Gasto extra de Brisa Dourada").fill("100000");
    expect(await p.page.locator(".transfer-command").allTextContents()).toEqual(["transfer 271247 to Brisa Dourada"]);
    // A negative expense counts as 0, and the field shows so once the user leaves it.
    const aelin = p.page.getByLabel("Gasto extra de Aelin Vantor");
    await typeInto(aelin, "-5");
    expect(await p.page.locator(".transfer-command").allTextContents()).toEqual(["transfer 271247 to Brisa Dourada"]);
    await aelin.blur();
    expect(await aelin.inputValue()).toBe("");

    // Turning grouping off and on again starts with nobody grouped; Corvo's own expense field is back.
    await p.page.getByLabel("Agrupar personagens").uncheck();
    expect(await p.page.locator(".transfer-command").allTextContents()).toEqual([
      "transfer 54731 to Brisa Dourada",
      "transfer 88132 to Brisa Dourada",
    ]);
    await p.page.getByLabel("Agrupar personagens").check();
    expect(await choice("Corvo Sereno").inputValue()).toBe("Corvo Sereno");
    expect(await choice("Aelin Vantor").isDisabled()).toBe(false);
  });

  it("reads an extra expense typed with thousands dots, and shows what counts once the field is left", async () => {
    const p = await open(party());
    await p.page.getByText("Avançado").click();
    const brisa = p.page.getByLabel("Gasto extra de Brisa Dourada");
    await typeInto(brisa, "1.500");
    expect(await brisa.inputValue()).toBe("1.500");
    // Brisa keeps 212,406 after spending 1,500: everyone ends with 289,602.
    expect(await p.page.locator(".transfer-command").allTextContents()).toEqual([
      "transfer 21898 to Brisa Dourada",
      "transfer 55298 to Brisa Dourada",
    ]);
    await typeInto(brisa, "1500");
    await brisa.blur();
    expect(await brisa.inputValue()).toBe("1.500");
    await typeInto(brisa, "12 gp");
    await brisa.blur();
    expect(await brisa.inputValue()).toBe("12");
    await typeInto(brisa, "muito");
    await brisa.blur();
    expect(await brisa.inputValue()).toBe("");
    expect(await p.page.locator(".transfer-command").allTextContents()).toEqual([
      "transfer 21398 to Brisa Dourada",
      "transfer 54798 to Brisa Dourada",
    ]);
  });

  it("sends the trimmed name, or none for a blank one, with the chosen party", async () => {
    const p = await open(party({ preferredPartyHuntName: "Dragões de Fogo" }), { save_hunt: { hold: true } });
    const name = p.page.getByLabel("Nome da hunt");
    await name.waitFor();
    expect(await name.inputValue()).toBe("Dragões de Fogo");
    expect(await p.page.getByLabel("Usar sempre este nome").isChecked()).toBe(true);
    await p.page.getByLabel("Party", { exact: true }).selectOption("p-2");
    await name.fill("   ");
    expect(await p.page.getByLabel("Usar sempre este nome").isDisabled()).toBe(true);
    await button(p, "Salvar").click();
    expect(await button(p, "Salvando…").isDisabled()).toBe(true);
    expect(await button(p, "Ignorar").isDisabled()).toBe(true);
    await p.release("save_hunt", { err: "invalid" });
    await name.fill("  Lagos de Gelo ");
    await button(p, "Salvar").click();
    expect((await p.calls("save_hunt")).map((c) => c.args)).toEqual([
      { partyId: "p-2", huntName: null, preferred: false },
      { partyId: "p-2", huntName: "Lagos de Gelo", preferred: true },
    ]);
    // Success leaves the window to the program, which closes it.
    await p.release("save_hunt", { ok: null });
    await p.page.waitForTimeout(50);
    expect(await button(p, "Salvando…").isDisabled()).toBe(true);
  });

  it("keeps the actions in view while the form scrolls", async () => {
    const p = await open(party());
    await p.page.getByText("Avançado").click();
    await p.page.getByLabel("Agrupar personagens").check();
    const main = p.page.locator("main.popup");
    expect(await main.evaluate((el) => [el.clientHeight, el.scrollHeight > el.clientHeight])).toEqual([500, true]);
    for (const top of [0, 10_000]) {
      await main.evaluate((el, y) => el.scrollTo(0, y), top);
      const box = (await button(p, "Salvar").boundingBox())!;
      expect(box.y + box.height).toBeLessThanOrEqual(500 - 18 + 0.5);
      expect(box.y).toBeGreaterThan(400);
    }
    await p.shot("hunt-party-scrolled");
  });

  it("cannot save without a party", async () => {
    const p = await open(party({ parties: [], defaultPartyId: null }));
    await p.page
      .getByText("Você ainda não tem uma party no Emberlane. Crie uma no site para salvar sessões.")
      .waitFor();
    expect(await button(p, "Salvar").isDisabled()).toBe(true);
    expect(await p.page.getByLabel("Party", { exact: true }).count()).toBe(0);
    await button(p, "Ignorar").click();
    expect(await p.calls("dismiss_hunt")).toHaveLength(1);
  });

  it("keeps what the user typed for the same report and starts afresh for a new one", async () => {
    const p = await open(party());
    const name = p.page.getByLabel("Nome da hunt");
    await name.fill("Minha hunt");
    await p.emitStateChanged();
    await expect.poll(async () => (await p.calls("get_hunt")).length).toBe(2);
    expect(await name.inputValue()).toBe("Minha hunt");
    await p.answer("get_hunt", { ok: huntOffer(kLosingPartyReport, "party", { preferredPartyHuntName: "Padrão" }) });
    await p.emitStateChanged();
    await expect.poll(() => name.inputValue()).toBe("Padrão");
    expect(await p.page.getByLabel("Nome da hunt").getAttribute("placeholder")).toBe("Hunt 2026-12-16");
  });
});

describe("solo form", () => {
  it("shows the session and validates the two number fields", async () => {
    const p = await open(solo({ defaultCharacter: "Brisa Dourada", preferredSoloHuntName: "Dragões" }), {
      save_profit: { hold: true },
    });
    await p.page.getByText("Salvar no profit?").waitFor();
    expect(await p.page.locator(".summary > .mono").textContent()).toBe("2026-12-14 · 2h05");
    expect(await p.page.locator(".total").innerText()).toBe("Balance\n924.347");
    expect(await p.page.getByLabel("Personagem").inputValue()).toBe("Brisa Dourada");
    expect(await p.page.getByLabel("Nome da hunt").getAttribute("placeholder")).toBe("Hunt 2026-12-14");
    await p.shot("hunt-solo");

    const wildcards = p.page.getByLabel("Prey Wildcards");
    const coins = p.page.getByLabel("Zorva Coins em boosts");
    expect([await wildcards.inputValue(), await coins.inputValue()]).toEqual(["0", "0"]);
    // Typed key by key, as the user does: the field's text is what counts, in the form this window shows amounts
    // in ("." between thousands). A text that is no whole number in range marks its field and cannot be saved.
    const cases: [string, string, boolean][] = [
      ["1000", "100000", true],
      ["1.000", "100.000", true],
      ["1001", "0", false],
      ["2.5", "0", false],
      ["", "", true],
      ["3", "100001", false],
      ["-1", "0", false],
      ["-", "0", false],
      ["1e", "0", false],
      ["0", "1,5", false],
      ["0", "25.00", false],
      ["12", "25.000", true],
    ];
    for (const [w, c, enabled] of cases) {
      await typeInto(wildcards, w);
      await typeInto(coins, c);
      expect(await button(p, "Salvar").isEnabled(), `${w} / ${c}`).toBe(enabled);
      expect([await wildcards.inputValue(), await coins.inputValue()], "the fields keep what was typed").toEqual([w, c]);
    }
    await p.page.getByLabel("Personagem").selectOption("Aelin Vantor");
    await button(p, "Salvar").click();
    expect((await p.calls("save_profit")).map((c) => c.args)).toEqual([
      { character: "Aelin Vantor", huntName: "Dragões", preyWildcards: 12, boostZorvaCoins: 25000, preferred: true },
    ]);
  });

  it("marks a field whose text is no whole number in range, and only that field", async () => {
    const p = await open(solo());
    const wildcards = p.page.getByLabel("Prey Wildcards");
    const coins = p.page.getByLabel("Zorva Coins em boosts");
    await typeInto(wildcards, "1,5");
    expect(await wildcards.getAttribute("aria-invalid")).toBe("true");
    expect(await coins.getAttribute("aria-invalid")).toBe("false");
    expect(await p.page.locator(".field-error").allTextContents()).toEqual(["Número inteiro de 0 a 1.000"]);
    await p.shot("hunt-solo-invalid");
    await typeInto(coins, "100.001");
    expect(await p.page.locator(".field-error").allTextContents()).toEqual([
      "Número inteiro de 0 a 1.000",
      "Número inteiro de 0 a 100.000",
    ]);
    await typeInto(wildcards, "");
    await typeInto(coins, "");
    expect(await p.page.locator(".field-error").count()).toBe(0);
    expect(await button(p, "Salvar").isEnabled()).toBe(true);
  });

  it("asks for a verified character when the account has none", async () => {
    const p = await open(solo({ characters: [], defaultCharacter: null }));
    await p.page
      .getByText("Você ainda não tem um personagem verificado. Verifique um no site para salvar o profit.")
      .waitFor();
    expect(await p.page.locator("input, select").count()).toBe(0);
    expect(await button(p, "Salvar").isDisabled()).toBe(true);
    expect(await button(p, "Ignorar").isEnabled()).toBe(true);
  });
});

describe("save errors", () => {
  const offline = "Sem conexão. Tente de novo em instantes.";
  const table: [string, string, string][] = [
    ["invalid", "O Emberlane não aceitou esse texto como sessão.", "O Emberlane não aceitou esse texto como sessão."],
    ["unauthorized", "O app foi desconectado da sua conta.", "O app foi desconectado da sua conta."],
    ["offline", offline, offline],
    ["forbidden", "Você não faz parte dessa party.", "Esse personagem não é verificado na sua conta."],
    ["priceUnavailable", offline, "O preço do Zorva Coin está indisponível agora. Tente de novo, ou salve com 0 wildcards e boosts."],
    ["noHunt", offline, offline],
  ];

  it.each([
    ["party", "save_hunt", () => party()],
    ["solo", "save_profit", () => solo()],
  ] as const)("the %s form shows the text of every error key until the next save", async (form, command, offer) => {
    const p = await open(offer(), { [command]: { hold: true } });
    await button(p, "Salvar").waitFor();
    for (const [key, partyText, soloText] of table) {
      await button(p, "Salvar").click();
      expect(await p.page.locator(".notice.warn").count()).toBe(0);
      await p.release(command, { err: key });
      await expect.poll(() => p.page.locator(".notice.warn").textContent()).toBe(form === "party" ? partyText : soloText);
      expect(await button(p, "Salvar").isEnabled()).toBe(true);
      expect(await button(p, "Ignorar").isEnabled()).toBe(true);
    }
    // The error is in view, above the actions that stay at the bottom.
    const notice = (await p.page.locator(".notice.warn").boundingBox())!;
    const actions = (await p.page.locator(".sticky-actions").boundingBox())!;
    expect(notice.y).toBeGreaterThanOrEqual(0);
    expect(notice.y + notice.height).toBeLessThanOrEqual(actions.y + 0.5);
    await p.shot(`hunt-${form}-error`);
  });
});

describe("reports that cannot be shown", () => {
  it.each<[string, HuntOffer]>([
    ["no capture", huntOffer(null, null)],
    ["an unreadable party text", huntOffer("Session data: From a to b\nSession: 1\nLoot: 1", "party")],
    ["an unreadable solo text", huntOffer("Session data\nBalance: lots", "solo")],
    ["a solo text with player blocks", huntOffer(kPartyReport, "solo")],
    ["an empty text", huntOffer("", "party")],
  ])("dismisses %s at once and draws nothing", async (_, offer) => {
    const p = await open(offer);
    await expect.poll(async () => (await p.calls("dismiss_hunt")).length).toBe(1);
    expect(await p.page.locator("#root").innerHTML()).toBe("");
    // The readers explain on the console why a solo text was refused; that is no page fault.
    p.errors.length = 0;
  });

  it("dismisses when the capture goes away while the window is open", async () => {
    const p = await open(party());
    await p.page.getByText("Salvar esta hunt na party?").waitFor();
    await p.answer("get_hunt", { ok: huntOffer(null, null) });
    await p.emitStateChanged();
    await expect.poll(async () => (await p.calls("dismiss_hunt")).length).toBe(1);
    expect(await p.page.locator("#root").innerHTML()).toBe("");
  });

  it("draws nothing before the first offer arrives", async () => {
    const p = await open(party(), { get_hunt: { hold: true } });
    await p.page.waitForTimeout(100);
    expect(await p.page.locator("#root").innerHTML()).toBe("");
    await p.release("get_hunt", { ok: solo() });
    await p.page.getByText("Salvar no profit?").waitFor();
  });
});

describe("copied reports the core and the page both read", () => {
  it("shows the form of the kind the program gave every report of the shared table", async () => {
    const reports = sharedReports().filter((report) => report.kind !== null);
    const p = await open(huntOffer(reports[0].text, reports[0].kind));
    for (const [at, report] of reports.entries()) {
      if (at > 0) {
        await p.answer("get_hunt", { ok: huntOffer(report.text, report.kind) });
        await p.emitStateChanged();
        await expect.poll(async () => (await p.calls("get_hunt")).length).toBe(at + 1);
      }
      if (report.kind === "party") {
        await expect
          .poll(() => p.page.locator(".player-list li > span:first-child").allTextContents(), { message: report.name })
          .toEqual(report.players);
        for (const command of await p.page.locator(".transfer-command").allTextContents()) {
          expect(command, report.name).toMatch(new RegExp(`^transfer \\d+ to (${report.players!.join("|")})$`));
        }
      } else {
        await p.page.getByText("Salvar no profit?").waitFor();
      }
    }
    await p.page.waitForTimeout(100);
    expect(await p.calls("dismiss_hunt")).toHaveLength(0);
  });
});

describe("offers that cannot be read", () => {
  const kShapeFault = /answered in an unexpected shape/;

  it.each<[string, Answer]>([
    ["an offer with a null list", { ok: { ...huntOffer(kPartyReport, "party"), parties: null } }],
    ["a failed call", { err: "the program did not answer" }],
  ])("say so after %s, can be ignored, and give way to the next offer", async (_, answer) => {
    const p = await open(party(), { get_hunt: answer });
    await p.page.getByText("Sem conexão. Tente de novo em instantes.").waitFor();
    expect(await button(p, "Salvar").isDisabled()).toBe(true);
    await p.shot("hunt-unread");
    await button(p, "Ignorar").click();
    await expect.poll(async () => (await p.calls("dismiss_hunt")).length).toBe(1);

    await p.answer("get_hunt", { ok: party() });
    await p.emitStateChanged();
    await p.page.getByText("Salvar esta hunt na party?").waitFor();
    expect(await p.page.getByText("Sem conexão. Tente de novo em instantes.").count()).toBe(0);
    expect(p.errors.filter((error) => !kShapeFault.test(error))).toEqual([]);
    p.errors.length = 0;
  });

  it("keep a form that is shown, with what the user typed", async () => {
    const p = await open(party());
    const name = p.page.getByLabel("Nome da hunt");
    await name.fill("Minha hunt");
    await p.answer("get_hunt", { ok: { ...huntOffer(kPartyReport, "party"), characters: [null] } });
    await p.emitStateChanged();
    await expect.poll(() => p.errors.length).toBe(1);
    expect(p.errors[0]).toMatch(kShapeFault);
    expect(await name.inputValue()).toBe("Minha hunt");
    expect(await p.calls("dismiss_hunt")).toHaveLength(0);
    p.errors.length = 0;
  });
});
