import { describe, expect, it } from "vitest";
import { isAppState, isHuntOffer } from "../../src/bridge/shapes";
import { entry, huntOffer, readyState } from "../pages/states";
import { kPartyReport } from "./fixtures";

// Every key replaced by a value of another shape, or removed, makes the answer one the views cannot draw.
function mutations(valid: Record<string, unknown>, wrong: Record<string, unknown[]>): [string, unknown][] {
  const cases: [string, unknown][] = [];
  for (const [key, values] of Object.entries(wrong)) {
    for (const value of values) cases.push([`${key} = ${JSON.stringify(value)}`, { ...valid, [key]: value }]);
    const { [key]: _, ...without } = valid;
    cases.push([`without ${key}`, without]);
  }
  return cases;
}

describe("the state object's shape", () => {
  const full = readyState({
    recent: [entry({ name: "Dragon Lord", reason: "duplicate" })],
    backfill: [{ name: "Aelin Vantor", verified: true, total: 3, achievements: 1, bestiary: 1, bosses: 1 }],
    backfillProgress: [50, 120],
    hint: "offline",
    lastScreenshotAt: "2026-12-16T12:00:00Z",
  });

  it.each<[string, unknown]>([
    ["a full state", full],
    ["the pairing phase without an account", readyState({ phase: "pairing", pairingCode: "ABCD-EFGH", account: null })],
    ["empty lists", readyState({ recent: [], ocrEngines: [], unverified: [], account: { characters: [], parties: [] } })],
  ])("takes %s", (_, state) => {
    expect(isAppState(state)).toBe(true);
  });

  it.each(
    mutations(full as unknown as Record<string, unknown>, {
      recent: [null, [null], [{ ...entry({}), occurredAt: 5 }]],
      ocrEngines: [null, [1]],
      unverified: [null],
      account: [{ characters: null, parties: [] }, { characters: [], parties: [{ id: "p", name: "P" }] }, []],
      backfill: [[{ name: "A" }]],
      backfillProgress: [[1], [1, "2"]],
      folderExists: ["yes"],
      queueLen: ["3", Number.NaN],
      phase: [null],
      hint: [1],
      version: [null],
    }),
  )("refuses %s", (_, state) => {
    expect(isAppState(state)).toBe(false);
  });

  it.each<[string, unknown]>([
    ["null", null],
    ["a list", []],
    ["a text", "ready"],
  ])("refuses %s", (_, state) => {
    expect(isAppState(state)).toBe(false);
  });
});

describe("the hunt offer's shape", () => {
  it.each<[string, unknown]>([
    ["a party offer", huntOffer(kPartyReport, "party")],
    ["no capture", huntOffer(null, null, { parties: [], characters: [], defaultPartyId: null, defaultCharacter: null })],
  ])("takes %s", (_, offer) => {
    expect(isHuntOffer(offer)).toBe(true);
  });

  it.each(
    mutations(huntOffer(kPartyReport, "party") as unknown as Record<string, unknown>, {
      parties: [null, [null], [{ id: "p-1", name: "Os Destemidos", memberCount: "4" }]],
      characters: [null, [null]],
      kind: ["duo", 0],
      raw: [42],
      defaultPartyId: [1],
      preferredSoloHuntName: [false],
    }),
  )("refuses %s", (_, offer) => {
    expect(isHuntOffer(offer)).toBe(false);
  });
});
