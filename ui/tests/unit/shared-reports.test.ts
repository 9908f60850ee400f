// For every copied report the hunt window must read the kind the program gave it, or the window dismisses itself
// and the report is lost. The core's report test reads the same table.
import { describe, expect, it, vi } from "vitest";
import { parseSoloReport, readReport } from "../../src/hunt/report";
import { sharedReports } from "./fixtures";

describe("reports the core and the page both read", () => {
  vi.spyOn(console, "error").mockImplementation(() => {});

  it.each(sharedReports().map((c) => [c.name, c] as const))("%s", (_, c) => {
    const reading = readReport(c.text, c.kind);
    expect(reading?.form ?? null).toBe(c.kind);
    if (c.kind === null) return;
    // Read as a solo text, a report has player blocks exactly when the program calls it a party report.
    expect(parseSoloReport(c.text)?.party).toBe(c.kind === "party");
    if (reading?.form === "party") expect(reading.report.players.map((p) => p.name)).toEqual(c.players);
  });
});
