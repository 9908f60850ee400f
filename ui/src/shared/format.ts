// Formatting and small rules shared by the views: Brazilian Portuguese numbers, local times, the pairing countdown.

// The Unicode White_Space set, the one the program's core trims copied reports and hunt names with. String.prototype
// .trim() differs from it in both directions (it keeps U+0085 and removes U+FEFF), so nothing here uses it.
const kEdgeWhiteSpace = /^\p{White_Space}+|\p{White_Space}+$/gu;

/** Removes White_Space characters at both ends, as the program's core does. */
export function trimWhiteSpace(text: string): string {
  return text.replace(kEdgeWhiteSpace, "");
}

/** Integers with a dot between groups of three digits, as Brazilian Portuguese writes them. */
export function formatGold(value: number): string {
  const digits = String(Math.abs(Math.trunc(value)));
  const grouped = digits.replace(/\B(?=(\d{3})+(?!\d))/g, ".");
  return value < 0 && grouped !== "0" ? `-${grouped}` : grouped;
}

/** 125 minutes read "2h05". */
export function formatMinutes(minutes: number): string {
  return `${Math.floor(minutes / 60)}h${String(minutes % 60).padStart(2, "0")}`;
}

const kRfc3339 = /^(\d{4})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?([Zz]|[+-]\d{2}:\d{2})$/;

/** Milliseconds since the epoch for an RFC 3339 text, or null when it cannot be read. */
export function parseTime(text: string | null | undefined): number | null {
  if (!text) return null;
  const m = kRfc3339.exec(text.trim());
  if (!m) return null;
  const [year, month, day, hour, minute, second] = m.slice(1, 7).map(Number);
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return null;
  const fraction = m[7] ? Number(`0.${m[7]}`) * 1000 : 0;
  let offsetMinutes = 0;
  if (m[8] !== "Z" && m[8] !== "z") {
    const sign = m[8][0] === "-" ? -1 : 1;
    offsetMinutes = sign * (Number(m[8].slice(1, 3)) * 60 + Number(m[8].slice(4, 6)));
  }
  const utc = Date.UTC(year, month - 1, day, hour, minute, second) + fraction;
  return utc - offsetMinutes * 60_000;
}

/** Whole seconds left until the expiry, halves rounded up, never below 0; an unreadable expiry has run out. */
export function remainingSeconds(expiresAt: string | null, nowMs: number): number {
  const expiry = parseTime(expiresAt);
  if (expiry === null) return 0;
  return Math.max(0, Math.floor((expiry - nowMs) / 1000 + 0.5));
}

export function countdownText(seconds: number): string {
  if (seconds <= 0) return "Gerando um novo código…";
  const rest = String(seconds % 60).padStart(2, "0");
  return `Aguardando confirmação · expira em ${Math.floor(seconds / 60)}:${rest}`;
}

/** The pairing code without its first dash, split after the fourth character. */
export function splitCode(code: string | null): [string, string] {
  const plain = (code ?? "").replace("-", "");
  return [plain.slice(0, 4), plain.slice(4)];
}

/** Whether the time falls on the computer's current local calendar day. */
export function isLocalToday(occurredAt: string, now: Date): boolean {
  const ms = parseTime(occurredAt);
  if (ms === null) return false;
  const at = new Date(ms);
  return at.getFullYear() === now.getFullYear() && at.getMonth() === now.getMonth() && at.getDate() === now.getDate();
}

/** Local time on the 24-hour clock, "09:05". */
export function formatLocalTime(occurredAt: string): string {
  const ms = parseTime(occurredAt);
  if (ms === null) return "";
  const at = new Date(ms);
  return `${String(at.getHours()).padStart(2, "0")}:${String(at.getMinutes()).padStart(2, "0")}`;
}
