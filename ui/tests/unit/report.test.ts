import { afterEach, describe, expect, it, vi } from "vitest";
import {
  chooseGrouping,
  groupingChoices,
  groupPlayers,
  parsePartyReport,
  parseReportNumber,
  parseSoloReport,
  splitTransfers,
  transferCommand,
  type ReportPlayer,
} from "../../src/hunt/report";
import { kLosingPartyReport, kPartyReport, kPartyReportCrlf, kSoloReport } from "./fixtures";

describe("parseReportNumber", () => {
  it.each<[string, number | null]>([
    ["1234567", 1234567],
    ["1.234.567", 1234567],
    ["1,234,567", 1234567],
    ["  -5,000 ", -5000],
    ["-0", 0],
    ["999", 999],
    ["1.234,567", null],
    ["1,234.567", null],
    ["12,34", null],
    ["1234,567", null],
    [",123", null],
    ["1.2345", null],
    ["", null],
    ["-", null],
    ["+5", null],
    ["1 234", null],
    ["9007199254740991", 9007199254740991],
    ["9007199254740992", null],
    ["-9,007,199,254,740,992", null],
  ])("%j reads as %j", (text, expected) => {
    expect(parseReportNumber(text)).toBe(expected);
  });
});

describe("parsePartyReport", () => {
  it("reads the header and every six-line player block of a real report", () => {
    expect(parsePartyReport(kPartyReport)).toEqual({
      dateFrom: "2026-12-15, 20:14:03",
      dateTo: "2026-12-15, 22:31:47",
      duration: "02:17h",
      totalLoot: 1482310,
      totalSupplies: 612004,
      totalBalance: 870306,
      players: [
        { name: "Aelin Vantor", balance: 311500 },
        { name: "Brisa Dourada", balance: 213906 },
        { name: "Corvo Sereno", balance: 344900 },
      ],
    });
  });

  it("ignores blank lines and carriage returns", () => {
    expect(kPartyReportCrlf).toMatch(/\r\n[ \t]*\r\n/);
    expect(parsePartyReport(kPartyReportCrlf)).toEqual(parsePartyReport(kPartyReport));
  });

  it("reads negative balances in the header and in the blocks", () => {
    const report = parsePartyReport(kLosingPartyReport);
    expect(report?.totalBalance).toBe(-75500);
    expect(report?.players).toEqual([
      { name: "Dorna Kel", balance: -35000 },
      { name: "Eira", balance: -40500 },
    ]);
  });

  it.each([
    ["fewer than six lines", "Session data: From a to b\nSession: 01:00h\nLoot Type: Market\nLoot: 1\nSupplies: 1"],
    ["a first line that is not the session line", "Hunt data: From a to b\nSession: 1\nx\nLoot: 1\nSupplies: 1\nBalance: 0"],
    ["an empty text", ""],
  ])("is unusable with %s", (_, text) => {
    expect(parsePartyReport(text)).toBeNull();
  });

  const header = "Session data: From 2026-01-01, 10:00:00 to 2026-01-01, 11:00:00\nSession: 01:00h\nLoot Type: Market\nLoot: 10\nSupplies: 5\nBalance: 5\n";

  it("reads one player of a seven-line tail and drops the rest", () => {
    const report = parsePartyReport(`${header}Solo\nLoot: 1\nSupplies: 1\nBalance: 7\nDamage: 1\nHealing: 1\nStray line`);
    expect(report?.players).toEqual([{ name: "Solo", balance: 7 }]);
  });

  it("is usable without player blocks", () => {
    expect(parsePartyReport(header)?.players).toEqual([]);
  });

  it.each<[string, string, number]>([
    ["Mage (Leader)", "Balance: -1,234", -1234],
    ["(Leader) Knight", "Balance: none", 0],
    ["Druid (Leader)x", "Balance:", 0],
    ["Paladin", "Balance:    +2,000 gp", 2000],
  ])("player line %j with value line %j", (nameLine, valueLine, balance) => {
    const report = parsePartyReport(`${header}${nameLine}\nLoot: 1\nSupplies: 1\n${valueLine}\nDamage: 1\nHealing: 1\n`);
    const expectedName = nameLine === "Mage (Leader)" ? "Mage" : nameLine;
    expect(report?.players).toEqual([{ name: expectedName, balance }]);
  });

  it("takes the last ' to ' of the first line as the end of the period and missing totals as 0", () => {
    const text = "Session data: From day to night to dawn\nno session\nx\nno loot\nno supplies\nno balance\n";
    expect(parsePartyReport(text)).toMatchObject({
      dateFrom: "day to night",
      dateTo: "dawn",
      duration: "",
      totalLoot: 0,
      totalSupplies: 0,
      totalBalance: 0,
    });
  });
});

describe("parseSoloReport", () => {
  const errors = vi.spyOn(console, "error").mockImplementation(() => {});
  afterEach(() => errors.mockClear());

  it("reads a real solo report", () => {
    expect(parseSoloReport(kSoloReport)).toEqual({
      date: "2026-12-14",
      duration: 125,
      grossProfit: 924347,
      party: false,
    });
    expect(errors).not.toHaveBeenCalled();
  });

  it("marks a text with player blocks as a party report", () => {
    expect(parseSoloReport(kPartyReport)?.party).toBe(true);
    expect(parseSoloReport(kPartyReportCrlf)?.party).toBe(true);
  });

  const solo = (balance: string, date = "2026-12-14", session = "01:05") =>
    `Session data: From ${date}, 10:00:00 to ${date}, 11:05:00\nSession: ${session}h\nLoot: 10\nBalance: ${balance}\n`;

  it.each<[string, string, number | null]>([
    ["1.234.567", "2026-12-14", 1234567],
    ["1,234,567", "2026-12-14", 1234567],
    ["1234567", "2026-12-14", 1234567],
    ["-5,000", "2026-12-14", -5000],
    ["1.234,567", "2026-12-14", null],
    ["100", "2026-02-30", null],
    ["100", "2026-13-01", null],
    ["100", "2024-02-29", 100],
    ["100", "2023-02-29", null],
  ])("balance %j on %s gives %j", (balance, date, expected) => {
    const report = parseSoloReport(solo(balance, date));
    expect(report?.grossProfit ?? null).toBe(expected);
    if (expected === null) {
      expect(errors).toHaveBeenCalledWith("Falha ao analisar a data, o grossProfit ou a duração da hunt.");
    } else {
      expect(report?.duration).toBe(65);
    }
  });

  it.each([
    ["no date", "Session: 01:05h\nBalance: 10"],
    ["no balance", "From 2026-12-14, 10:00\nSession: 01:05h"],
    ["no session length", "From 2026-12-14, 10:00\nBalance: 10\nSession: 1h"],
  ])("is unusable with %s", (_, text) => {
    expect(parseSoloReport(text)).toBeNull();
    expect(errors).toHaveBeenCalledWith(
      "Não foi possível encontrar a data ou o balanço nos dados da sessão fornecidos.",
    );
  });
});

const players = (...pairs: [string, number][]): ReportPlayer[] => pairs.map(([name, balance]) => ({ name, balance }));

describe("groupPlayers", () => {
  it.each<[string, ReportPlayer[], [string, string][] | null, ReportPlayer[]]>([
    ["no map keeps everyone", players(["A", 1], ["B", 2]), null, players(["A", 1], ["B", 2])],
    ["B into A", players(["A", 10], ["B", 5], ["C", 1]), [["B", "A"]], players(["A", 15], ["C", 1])],
    ["the group stands where its first member stands", players(["B", 5], ["A", 10], ["C", 1]), [["B", "A"]], players(["A", 15], ["C", 1])],
    ["names equal in compared form merge without a map", players(["Ana", 3], [" ana ", 4]), null, players(["Ana", 7])],
    ["map keys and targets are compared in compared form", players(["A", 10], ["b", 5]), [["B ", "a"]], players(["A", 15])],
  ])("%s", (_, input, map, expected) => {
    expect(groupPlayers(input, map ? new Map(map) : null)).toEqual(expected);
  });
});

describe("splitTransfers", () => {
  it.each<[string, number[], [number, number, number][], number]>([
    ["100, 50, 0", [100, 50, 0], [[0, 2, 50]], 50],
    ["10, 0, 0 gives the remainder to the first", [10, 0, 0], [[0, 1, 3], [0, 2, 3]], 3],
    ["-10, 0, 0 rounds the share down", [-10, 0, 0], [[1, 0, 3], [2, 0, 4]], -4],
    ["all equal", [7, 7, 7], [], 7],
    ["one player", [500], [], 500],
    ["two payers, two receivers", [90, 60, 0, 10], [[0, 2, 40], [0, 3, 10], [1, 3, 20]], 40],
  ])("%s", (_, balances, expected, profitEach) => {
    const names = balances.map((_, index) => `P${index}`);
    const split = splitTransfers(balances.map((balance, index) => ({ name: names[index], balance })));
    expect(split.transfers).toEqual(expected.map(([from, to, amount]) => ({ from: names[from], to: names[to], amount })));
    expect(split.profitEach).toBe(profitEach);
    const after = [...balances];
    for (const t of split.transfers) {
      after[names.indexOf(t.from)] -= t.amount;
      after[names.indexOf(t.to)] += t.amount;
    }
    expect(Math.max(...after) - Math.min(...after)).toBeLessThanOrEqual(1);
  });

  it("has nothing to split without entries", () => {
    expect(splitTransfers([])).toEqual({ transfers: [], profitEach: 0 });
  });

  it("splits the real report and writes the game's transfer command", () => {
    const report = parsePartyReport(kPartyReport)!;
    const split = splitTransfers(report.players);
    expect(split.profitEach).toBe(290102);
    expect(split.transfers.map(transferCommand)).toEqual(["transfer 21398 to Brisa Dourada", "transfer 54798 to Brisa Dourada"]);
    expect(split.transfers.map((t) => t.from)).toEqual(["Aelin Vantor", "Corvo Sereno"]);
  });
});

describe("grouping choices", () => {
  const abc = players(["A", 10], ["B", 5], ["C", 1]);

  it("offers nobody who already gives his balance away and closes a group's target", () => {
    const map = new Map([["B", "A"]]);
    expect(groupingChoices(abc, map, abc[0])).toEqual({ choices: ["A", "C"], current: "A", closed: true });
    expect(groupingChoices(abc, map, abc[1])).toEqual({ choices: ["B", "A", "C"], current: "A", closed: false });
    expect(groupingChoices(abc, map, abc[2])).toEqual({ choices: ["C", "A"], current: "C", closed: false });
  });

  it("choosing the own name ungroups, another name groups as written in the report", () => {
    const grouped = chooseGrouping(new Map(), abc[1], "A");
    expect([...grouped]).toEqual([["B", "A"]]);
    expect([...chooseGrouping(grouped, { name: " b", balance: 5 }, "B")]).toEqual([]);
    expect([...chooseGrouping(grouped, abc[1], "C")]).toEqual([["B", "C"]]);
  });
});
