import type { AppState, BackfillSummary } from "../bridge/types";

export const kKindLabels: Record<string, string> = {
  ACHIEVEMENT: "Achievement",
  BESTIARY_UNLOCKED: "Bestiary desbloqueado",
  BESTIARY_COMPLETED: "Bestiary completo",
  BOSS_DEFEATED: "Boss derrotado",
  LEVEL_UP: "Level up",
  SKILL_UP: "Skill up",
  DEATH_PVE: "Morte (PvE)",
  DEATH_PVP: "Morte (PvP)",
  TREASURE_FOUND: "Tesouro encontrado",
};

export const kStatusLabels: Record<string, string> = {
  queued: "na fila",
  sent: "enviado",
  rejected: "recusado",
};

export type Screen = "connecting" | "pairing" | "status";

export function screenFor(state: AppState | null): Screen {
  if (!state || state.phase === "starting") return "connecting";
  if (state.phase === "pairing") return "pairing";
  return "status";
}

export interface Pill {
  text: string;
  style: "neutral" | "warn" | "live";
  dot: boolean;
}

export function headerPill(state: AppState): Pill {
  if (state.paused) return { text: "Pausado", style: "neutral", dot: false };
  if (state.hint === "offline") return { text: "Offline", style: "warn", dot: false };
  if (state.watching) return { text: "Observando", style: "live", dot: true };
  return { text: "Sem pasta", style: "warn", dot: false };
}

/** Only verified characters' screenshots are imported, so only they count. */
export function importTotal(offer: readonly BackfillSummary[]): number {
  return offer.reduce((sum, line) => (line.verified ? sum + line.total : sum), 0);
}
