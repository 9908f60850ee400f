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

/** An extra expense field's text: its leading whole number, never below 0. */
export function readExpense(text: string): number {
  const match = /^\s*(-?\d+)/.exec(text);
  if (!match) return 0;
  const value = Number.parseInt(match[1], 10);
  return Number.isFinite(value) && value > 0 ? value : 0;
}

/** A solo number field is valid when it reads as a whole number from 0 to its maximum; empty reads as 0. */
export function readCount(text: string, max: number): number | null {
  const trimmed = text.trim();
  const value = trimmed === "" ? 0 : Number(trimmed);
  return Number.isInteger(value) && value >= 0 && value <= max ? value : null;
}

export function memberLabel(count: number): string {
  return `${count} ${count === 1 ? "membro" : "membros"}`;
}
