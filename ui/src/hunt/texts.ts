// What the hunt window says, and how it reads the numbers the user types.
import { formatGold, trimWhiteSpace } from "../shared/format";

// What a failed save says, by the error key the program answers with.
const kOffline = "Sem conexão. Tente de novo em instantes.";

const kShared: Record<string, string> = {
  invalid: "O Emberlane não aceitou esse texto como sessão.",
  unauthorized: "O app foi desconectado da sua conta.",
  offline: kOffline,
};

const kParty: Record<string, string> = {
  ...kShared,
  forbidden: "Você não faz parte dessa party.",
};

const kSolo: Record<string, string> = {
  ...kShared,
  forbidden: "Esse personagem não é verificado na sua conta.",
  priceUnavailable:
    "O preço do Zorva Coin está indisponível agora. Tente de novo, ou salve com 0 wildcards e boosts.",
};

export function saveErrorText(form: "party" | "solo", key: string): string {
  const table = form === "party" ? kParty : kSolo;
  return Object.prototype.hasOwnProperty.call(table, key) ? table[key] : kOffline;
}

// Whole numbers as the user types them in this window: plain digits, or a "." between groups of three, the form
// in which the window itself shows amounts. In Brazilian Portuguese a "," is the decimal comma, so it never
// separates thousands here.
const kTypedWhole = /^(?:\d{1,3}(?:\.\d{3})+|\d+)$/;
const kLeadingWhole = /^(-?)(\d{1,3}(?:\.\d{3})+(?!\d)|\d+)/;

function wholeValue(digits: string): number | null {
  const value = Number(digits.replace(/\./g, ""));
  return Number.isSafeInteger(value) ? value : null;
}

/** An extra expense field's text: its leading whole number, never below 0; a text without one counts as 0. */
export function readExpense(text: string): number {
  const match = kLeadingWhole.exec(trimWhiteSpace(text));
  if (!match || match[1] === "-") return 0;
  return wholeValue(match[2]) ?? 0;
}

/** What an extra expense field shows once the user leaves it: the amount that counts, empty for 0. */
export function expenseText(value: number): string {
  return value === 0 ? "" : formatGold(value);
}

/**
 * A solo number field's value: the whole number its text shows, from 0 to the maximum, an empty field being 0.
 * Anything else is no value, so that a save never sends a number other than the one on the screen.
 */
export function readCount(text: string, max: number): number | null {
  const trimmed = trimWhiteSpace(text);
  if (trimmed === "") return 0;
  if (!kTypedWhole.test(trimmed)) return null;
  const value = wholeValue(trimmed);
  return value !== null && value <= max ? value : null;
}

/** What a marked solo number field says under it. */
export function countRangeText(max: number): string {
  return `Número inteiro de 0 a ${formatGold(max)}`;
}

export function memberLabel(count: number): string {
  return `${count} ${count === 1 ? "membro" : "membros"}`;
}
