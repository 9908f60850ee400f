import { trimWhiteSpace } from "../shared/format";

// Reading the game's hunt-session report and working out the party's gold transfers. Everything here serves only
// what the hunt window shows: the program sends the raw text to the service unchanged.

export interface ReportPlayer {
  name: string;
  balance: number;
}

export interface PartyReport {
  dateFrom: string;
  dateTo: string;
  duration: string;
  totalLoot: number;
  totalSupplies: number;
  totalBalance: number;
  players: ReportPlayer[];
}

export interface SoloReport {
  date: string;
  /** Minutes. */
  duration: number;
  grossProfit: number;
  party: boolean;
}

export interface Transfer {
  from: string;
  to: string;
  amount: number;
}

export interface Split {
  transfers: Transfer[];
  profitEach: number;
}

/** From a player's name as written in the report to the name of the player whose balance takes it in. */
export type GroupingMap = ReadonlyMap<string, string>;

const kPlainNumber = /^-?\d+$/;
const kGroupedNumber = /^-?\d{1,3}(?:([.,])\d{3})?(?:\1\d{3})*$/;

/** Reads a number as the game writes it: plain digits, or groups of three split by "." or "," used alike. */
export function parseReportNumber(text: string): number | null {
  const trimmed = trimWhiteSpace(text);
  if (!kPlainNumber.test(trimmed) && !kGroupedNumber.test(trimmed)) return null;
  const value = Number(trimmed.replace(/[.,]/g, ""));
  if (!Number.isFinite(value) || Math.abs(value) > Number.MAX_SAFE_INTEGER) return null;
  return value === 0 ? 0 : value;
}

function leadingInteger(text: string): number {
  const match = /^[+-]?\d+/.exec(text);
  if (!match) return 0;
  const value = Number.parseInt(match[0], 10);
  return value === 0 || !Number.isFinite(value) ? 0 : value;
}

// A header total: the label, then digits and commas (and minus signs for the balance).
function headerTotal(line: string, label: string, allowMinus: boolean): number {
  const pattern = allowMinus ? new RegExp(`${label}: ([\\d,-]+)`) : new RegExp(`${label}: ([\\d,]+)`);
  const match = pattern.exec(line);
  if (!match) return 0;
  return leadingInteger(match[1].replace(/,/g, ""));
}

// A player block's value line: whatever follows the first colon and its blanks.
function lineValue(line: string): number {
  const colon = line.indexOf(":");
  if (colon < 0) return 0;
  const text = line.slice(colon + 1).replace(/^\p{White_Space}+/u, "");
  return leadingInteger(text.replace(/,/g, ""));
}

// The leader's mark after a blank, any White_Space character counting as one (the core's test for the mark trims
// the same set, so a name never keeps it).
const kLeaderSuffix = /\p{White_Space}+\(Leader\)$/u;
const kPlayerBlock = 6;

export function parsePartyReport(text: string): PartyReport | null {
  const lines = text
    .split("\n")
    .map(trimWhiteSpace)
    .filter((line) => line !== "");
  if (lines.length < 6 || !lines[0].startsWith("Session data")) return null;

  const period = /From (.+) to (.+)/.exec(lines[0]);
  const sessionAt = lines[1].indexOf("Session: ");
  const report: PartyReport = {
    dateFrom: period ? period[1] : "",
    dateTo: period ? period[2] : "",
    duration: sessionAt >= 0 ? lines[1].slice(sessionAt + "Session: ".length) : "",
    totalLoot: headerTotal(lines[3], "Loot", false),
    totalSupplies: headerTotal(lines[4], "Supplies", false),
    totalBalance: headerTotal(lines[5], "Balance", true),
    players: [],
  };
  for (let first = 6; first + kPlayerBlock <= lines.length; first += kPlayerBlock) {
    const nameLine = lines[first];
    const name = nameLine.replace(kLeaderSuffix, "");
    report.players.push({ name, balance: lineValue(lines[first + 3]) });
  }
  return report;
}

function isCalendarDate(year: number, month: number, day: number): boolean {
  if (month < 1 || month > 12 || day < 1) return false;
  const leap = (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0;
  const days = [31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31][month - 1];
  return day <= days;
}

// A player block: a name line (a line after a line feed, without a colon) right above a "Loot:" line. A line of
// White_Space only, such as the lone carriage return of an empty line in a CR LF text, is no name: the core reads
// such a report as solo, and so must this.
function hasPlayerBlock(text: string): boolean {
  const lines = text.split("\n").map(trimWhiteSpace);
  for (let at = 1; at + 1 < lines.length; at++) {
    if (lines[at] !== "" && !lines[at].includes(":") && lines[at + 1].startsWith("Loot:")) return true;
  }
  return false;
}

export function parseSoloReport(text: string): SoloReport | null {
  try {
    const dateMatch = /From (\d{4})-(\d{2})-(\d{2})/.exec(text);
    const balanceMatch = /Balance: (-?[\d.,]+)/.exec(text);
    const sessionMatch = /Session: (\d{1,2}):(\d{2})/.exec(text);
    if (!dateMatch || !balanceMatch || !sessionMatch) {
      console.error("Não foi possível encontrar a data ou o balanço nos dados da sessão fornecidos.");
      return null;
    }
    const [year, month, day] = [dateMatch[1], dateMatch[2], dateMatch[3]].map((part) => Number(part));
    const grossProfit = parseReportNumber(balanceMatch[1]);
    if (!isCalendarDate(year, month, day) || grossProfit === null) {
      console.error("Falha ao analisar a data, o grossProfit ou a duração da hunt.");
      return null;
    }
    return {
      date: `${dateMatch[1]}-${dateMatch[2]}-${dateMatch[3]}`,
      duration: Number(sessionMatch[1]) * 60 + Number(sessionMatch[2]),
      grossProfit,
      party: hasPlayerBlock(text),
    };
  } catch (error) {
    console.error("Ocorreu um erro durante a extração de dados:", error);
    return null;
  }
}

/** What the hunt window shows for an offered text of a kind: a party form, a solo form, or nothing. */
export type Reading = { form: "party"; report: PartyReport } | { form: "solo"; report: SoloReport } | null;

export function readReport(raw: string | null, kind: string | null): Reading {
  if (typeof raw !== "string" || raw === "") return null;
  if (kind === "party") {
    const report = parsePartyReport(raw);
    return report ? { form: "party", report } : null;
  }
  if (kind === "solo") {
    const report = parseSoloReport(raw);
    return report && !report.party ? { form: "solo", report } : null;
  }
  return null;
}

/** The form in which names are compared: trimmed and lower-cased. */
export function comparedName(name: string): string {
  return trimWhiteSpace(name).toLowerCase();
}

function lookup(map: GroupingMap | null | undefined, name: string): string | undefined {
  if (!map) return undefined;
  const wanted = comparedName(name);
  for (const [key, value] of map) {
    if (comparedName(key) === wanted) return value;
  }
  return undefined;
}

/** Merges the players whose balances go to one person; a group stands where its first member stands. */
export function groupPlayers(players: readonly ReportPlayer[], map?: GroupingMap | null): ReportPlayer[] {
  const merged: ReportPlayer[] = [];
  const byName = new Map<string, ReportPlayer>();
  for (const player of players) {
    const target = lookup(map, player.name) ?? player.name;
    const key = comparedName(target);
    const entry = byName.get(key);
    if (entry) {
      entry.balance += player.balance;
    } else {
      const created = { name: target, balance: player.balance };
      byName.set(key, created);
      merged.push(created);
    }
  }
  return merged;
}

/** Works out who pays whom so that every entry ends with the same share (the remainder goes to the first ones). */
export function splitTransfers(entries: readonly ReportPlayer[]): Split {
  const n = entries.length;
  if (n === 0) return { transfers: [], profitEach: 0 };
  const total = entries.reduce((sum, entry) => sum + entry.balance, 0);
  const share = Math.floor(total / n);
  const remainder = total - share * n;

  const payers: { name: string; amount: number }[] = [];
  const receivers: { name: string; amount: number }[] = [];
  entries.forEach((entry, index) => {
    const owed = index < remainder ? share + 1 : share;
    const difference = entry.balance - owed;
    if (difference > 0) payers.push({ name: entry.name, amount: difference });
    else if (difference < 0) receivers.push({ name: entry.name, amount: -difference });
  });

  const transfers: Transfer[] = [];
  let p = 0;
  let r = 0;
  while (p < payers.length && r < receivers.length) {
    const amount = Math.min(payers[p].amount, receivers[r].amount);
    transfers.push({ from: payers[p].name, to: receivers[r].name, amount });
    payers[p].amount -= amount;
    receivers[r].amount -= amount;
    if (payers[p].amount === 0) p++;
    if (receivers[r].amount === 0) r++;
  }
  return { transfers, profitEach: share === 0 ? 0 : share };
}

/** The game's gold-transfer command for one transfer. */
export function transferCommand(transfer: Transfer): string {
  return `transfer ${transfer.amount} to ${transfer.to}`;
}

export interface GroupingChoice {
  /** The names this player may be grouped into, the own name first. */
  choices: string[];
  /** The current choice: the map's target or the own name. */
  current: string;
  /** A group's target cannot itself be given away. */
  closed: boolean;
}

export function groupingChoices(
  players: readonly ReportPlayer[],
  map: GroupingMap,
  player: ReportPlayer,
): GroupingChoice {
  const own = comparedName(player.name);
  const choices = [player.name];
  for (const other of players) {
    if (comparedName(other.name) === own) continue;
    if (lookup(map, other.name) !== undefined) continue;
    choices.push(other.name);
  }
  let closed = false;
  for (const target of map.values()) {
    if (comparedName(target) === own) closed = true;
  }
  return { choices, current: lookup(map, player.name) ?? player.name, closed };
}

/** The map after the player picked a choice: the own name ungroups it, another name groups it there. */
export function chooseGrouping(map: GroupingMap, player: ReportPlayer, choice: string): Map<string, string> {
  const next = new Map(map);
  const own = comparedName(player.name);
  for (const key of [...next.keys()]) {
    if (comparedName(key) === own) next.delete(key);
  }
  if (comparedName(choice) !== own) next.set(player.name, choice);
  return next;
}
