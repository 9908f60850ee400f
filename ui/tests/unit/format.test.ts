import { describe, expect, it } from "vitest";
import type { AppState } from "../../src/bridge/types";
import { headerPill, importTotal, screenFor } from "../../src/main/labels";
import { expenseText, readCount, readExpense, saveErrorText } from "../../src/hunt/texts";
import {
  countdownText,
  formatGold,
  formatLocalTime,
  formatMinutes,
  isLocalToday,
  parseTime,
  remainingSeconds,
  splitCode,
} from "../../src/shared/format";

// São Paulo is three hours behind UTC all year, so the local day and the UTC day differ in the evening.
process.env.TZ = "America/Sao_Paulo";

describe("pairing countdown", () => {
  const now = Date.UTC(2026, 11, 16, 12, 0, 0);
  it.each<[string | null, string]>([
    ["2026-12-16T12:01:30.400Z", "Aguardando confirmação · expira em 1:30"],
    ["2026-12-16T12:01:30.500Z", "Aguardando confirmação · expira em 1:31"],
    ["2026-12-16T12:04:07Z", "Aguardando confirmação · expira em 4:07"],
    ["2026-12-16T09:10:00.000000001-03:00", "Aguardando confirmação · expira em 10:00"],
    ["2026-12-16T12:00:00.4Z", "Gerando um novo código…"],
    ["2026-12-16T11:59:00Z", "Gerando um novo código…"],
    [null, "Gerando um novo código…"],
    ["", "Gerando um novo código…"],
    ["tomorrow", "Gerando um novo código…"],
  ])("expiry %j reads %j", (expiresAt, text) => {
    expect(countdownText(remainingSeconds(expiresAt, now))).toBe(text);
  });

  it.each<[string | null, [string, string]]>([
    ["ABCD-EFGH", ["ABCD", "EFGH"]],
    ["ABCDEFGH", ["ABCD", "EFGH"]],
    ["AB-CD-EF", ["ABCD", "-EF"]],
    [null, ["", ""]],
  ])("code %j splits as %j", (code, parts) => {
    expect(splitCode(code)).toEqual(parts);
  });
});

describe("local day and time", () => {
  const now = new Date(Date.UTC(2026, 11, 16, 14, 0, 0)); // 11:00 in São Paulo
  it.each<[string, boolean, string]>([
    ["2026-12-16T03:00:00Z", true, "00:00"],
    ["2026-12-16T02:59:59.999Z", false, "23:59"],
    ["2026-12-17T02:59:00Z", true, "23:59"],
    ["2026-12-16T12:05:00.123456Z", true, "09:05"],
    ["2026-12-17T03:00:00Z", false, "00:00"],
  ])("%s today=%s at %s", (at, today, time) => {
    expect(isLocalToday(at, now)).toBe(today);
    expect(formatLocalTime(at)).toBe(time);
  });

  it("reads nine fraction digits", () => {
    expect(parseTime("2026-12-16T12:00:00.123456789Z")).toBeCloseTo(Date.UTC(2026, 11, 16, 12, 0, 0) + 123.456789, 3);
  });
});

describe("amounts", () => {
  it.each<[number, string]>([
    [0, "0"],
    [999, "999"],
    [1000, "1.000"],
    [-1234567, "-1.234.567"],
    [290102, "290.102"],
  ])("%d shows as %s", (value, text) => {
    expect(formatGold(value)).toBe(text);
  });

  it.each<[number, string]>([
    [125, "2h05"],
    [65, "1h05"],
    [0, "0h00"],
  ])("%d minutes show as %s", (minutes, text) => {
    expect(formatMinutes(minutes)).toBe(text);
  });

  it.each<[string, number]>([
    ["30", 30],
    ["-5", 0],
    ["12abc", 12],
    ["abc", 0],
    ["", 0],
    ["2.5", 2],
    ["1.500", 1500],
    [" 1.500.000 gp", 1500000],
    ["1.50", 1],
    ["12.3456", 12],
    ["-1.500", 0],
    ["1,5", 1],
  ])("expense %j counts %d", (text, value) => {
    expect(readExpense(text)).toBe(value);
    // Once the field is left it shows the amount that counts, which reads back as the same amount.
    expect(readExpense(expenseText(value))).toBe(value);
  });

  it.each<[string, number, number | null]>([
    ["1000", 1000, 1000],
    ["1001", 1000, null],
    ["2.5", 1000, null],
    ["", 1000, 0],
    ["-1", 1000, null],
    ["100000", 100000, 100000],
    ["25.000", 100000, 25000],
    ["100.000", 100000, 100000],
    ["100.001", 100000, null],
    ["1.000", 1000, 1000],
    [" 7 ", 1000, 7],
    ["007", 1000, 7],
    ["-", 1000, null],
    ["1e", 1000, null],
    ["1e3", 1000, null],
    ["1,5", 1000, null],
    ["1,000", 1000, null],
    ["25.00", 100000, null],
    ["1.0000", 100000, null],
    ["1 000", 1000, null],
    ["+5", 1000, null],
  ])("count %j up to %d reads %j", (text, max, value) => {
    expect(readCount(text, max)).toBe(value);
  });
});

describe("save error texts", () => {
  const offline = "Sem conexão. Tente de novo em instantes.";
  it.each<[string, string, string]>([
    ["invalid", "O Emberlane não aceitou esse texto como sessão.", "O Emberlane não aceitou esse texto como sessão."],
    ["unauthorized", "O app foi desconectado da sua conta.", "O app foi desconectado da sua conta."],
    ["offline", offline, offline],
    ["forbidden", "Você não faz parte dessa party.", "Esse personagem não é verificado na sua conta."],
    [
      "priceUnavailable",
      offline,
      "O preço do Zorva Coin está indisponível agora. Tente de novo, ou salve com 0 wildcards e boosts.",
    ],
    ["noHunt", offline, offline],
    ["toString", offline, offline],
  ])("%s", (key, party, solo) => {
    expect(saveErrorText("party", key)).toBe(party);
    expect(saveErrorText("solo", key)).toBe(solo);
  });
});

describe("main window rules", () => {
  const base = { paused: false, hint: null, watching: false } as unknown as AppState;
  it.each<[Partial<AppState>, string, string]>([
    [{ paused: true, hint: "offline", watching: true }, "Pausado", "neutral"],
    [{ hint: "offline", watching: true }, "Offline", "warn"],
    [{ watching: true }, "Observando", "live"],
    [{ hint: "noFolder" }, "Sem pasta", "warn"],
  ])("pill for %j", (change, text, style) => {
    expect(headerPill({ ...base, ...change })).toMatchObject({ text, style });
  });

  it.each<[AppState | null, string]>([
    [null, "connecting"],
    [{ ...base, phase: "starting" }, "connecting"],
    [{ ...base, phase: "pairing" }, "pairing"],
    [{ ...base, phase: "ready" }, "status"],
  ])("screen for %j", (state, screen) => {
    expect(screenFor(state)).toBe(screen);
  });

  it("counts only verified characters in the import", () => {
    const line = (verified: boolean, total: number) => ({ name: "x", verified, total, achievements: 0, bestiary: 0, bosses: 0 });
    expect(importTotal([line(true, 12), line(false, 40), line(true, 3)])).toBe(15);
  });
});
