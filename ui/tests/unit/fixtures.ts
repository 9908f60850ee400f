// Hunt reports as the game's Party Hunt Analyser and Hunt Analyser copy them to the clipboard.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";

/** A copied report of testdata/hunt-reports.json, the table that the core's report test reads too. */
export interface SharedReport {
  name: string;
  /** The text as the clipboard holds it. */
  text: string;
  /** What the program calls it: the hunt window must read it as the same kind. */
  kind: "party" | "solo" | null;
  /** The players' names the window reads from a party report. */
  players?: string[];
}

export function sharedReports(): SharedReport[] {
  const table = JSON.parse(readFileSync(resolve(import.meta.dirname, "../../../testdata/hunt-reports.json"), "utf8"));
  return table.cases.map((c: { name: string; eol: string; lines: string[]; kind: SharedReport["kind"]; players?: string[] }) => ({
    name: c.name,
    text: c.lines.join(c.eol),
    kind: c.kind,
    players: c.players,
  }));
}

export const kPartyReport = `Session data: From 2026-12-15, 20:14:03 to 2026-12-15, 22:31:47
Session: 02:17h
Loot Type: Market
Loot: 1,482,310
Supplies: 612,004
Balance: 870,306
Aelin Vantor (Leader)
    Loot: 512,900
    Supplies: 201,400
    Balance: 311,500
    Damage: 2,104,332
    Healing: 301,112
Brisa Dourada
    Loot: 402,110
    Supplies: 188,204
    Balance: 213,906
    Damage: 1,877,002
    Healing: 88,417
Corvo Sereno
    Loot: 567,300
    Supplies: 222,400
    Balance: 344,900
    Damage: 2,310,999
    Healing: 1,204,551
`;

// The same report as a Windows clipboard hands it over: CRLF line ends, blank lines between blocks and tabs.
export const kPartyReportCrlf = kPartyReport
  .replace(/\n(?=\S)/g, "\n\n")
  .replace(/\n {4}/g, "\n\t")
  .replace(/\n/g, " \r\n");

export const kLosingPartyReport = `Session data: From 2026-12-16, 08:00:00 to 2026-12-16, 08:45:10
Session: 00:45h
Loot Type: Leader
Loot: 20,000
Supplies: 95,500
Balance: -75,500
Dorna Kel (Leader)
Loot: 5,000
Supplies: 40,000
Balance: -35,000
Damage: 400,000
Healing: 12,000
Eira
Loot: 15,000
Supplies: 55,500
Balance: -40,500
Damage: 380,112
Healing: 602,331
`;

export const kSoloReport = `Session data: From 2026-12-14, 19:02:11 to 2026-12-14, 21:07:40
Session: 02:05h
Raw XP Gain: 4,120,334
XP Gain: 6,180,501
Raw XP/h: 1,977,760
XP/h: 2,966,640
Loot: 1.234.567
Supplies: 310.220
Balance: 924.347
Damage: 9,871,220
Damage/h: 4,738,185
Healing: 1,102,331
Healing/h: 529,118
Killed Monsters:
  412x dragon
  38x dragon lord
Looted Items:
  2x dragon shield
`;
