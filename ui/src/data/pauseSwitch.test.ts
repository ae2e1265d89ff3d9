import { describe, expect, it } from "vitest";

import { RESUME_GUARD_MS, idlePauseSwitch, pauseClick, pauseShown, type PauseSwitch } from "./pauseSwitch";

// Runs clicks (time, shown state) through the switch; answers what each sent.
function clicks(steps: readonly (readonly [number, boolean])[], start: PauseSwitch = idlePauseSwitch) {
  let s = start;
  return steps.map(([at, paused]) => {
    const out = pauseClick(s, paused, at);
    s = out.next;
    return out.send;
  });
}

describe("the Pause All switch", () => {
  it.each([
    // A double click before the paused state arrives asks for a pause twice.
    ["80 ms apart, before the state shows", [[1000, false], [1080, false]], [true, true]],
    // A double click after the state shows is not taken as a resume.
    ["80 ms apart, state already shown", [[1000, false], [1080, true]], [true, null]],
    ["300 ms apart", [[1000, false], [1300, true]], [true, null]],
    ["just inside the guard", [[1000, false], [1000 + RESUME_GUARD_MS - 1, true]], [true, null]],
    // A deliberate click once the guard has passed resumes.
    ["after the guard", [[1000, false], [1000 + RESUME_GUARD_MS, true]], [true, false]],
    ["a hurried third click still resumes nothing", [[1000, false], [1100, true], [1400, true]], [true, null, null]],
    ["pause, wait, resume, pause again at once", [[1000, false], [3000, true], [3050, false]], [true, false, true]],
  ] as const)("%s", (_, steps, sent) => {
    expect(clicks(steps)).toEqual(sent);
  });

  it("counts the guard from when the paused state is shown, not only from the click", () => {
    // Paused elsewhere (another window, the phone): the state arrives at 5000.
    const shown = pauseShown(idlePauseSwitch, true, 5000);
    expect(pauseClick(shown, true, 5200).send).toBeNull();
    expect(pauseClick(shown, true, 5000 + RESUME_GUARD_MS).send).toBe(false);
    // A click's pause whose state arrives late is guarded from its arrival.
    const clicked = pauseClick(idlePauseSwitch, false, 1000).next;
    const late = pauseShown(clicked, true, 1700);
    expect(pauseClick(late, true, 1000 + RESUME_GUARD_MS + 100).send).toBeNull();
    expect(pauseClick(late, true, 1700 + RESUME_GUARD_MS).send).toBe(false);
    // Running again changes nothing for the next pause.
    expect(pauseShown(late, false, 9000)).toEqual(late);
  });
});
