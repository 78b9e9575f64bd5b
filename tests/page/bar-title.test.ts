import { describe, expect, it } from "vitest";
import { NOT_SAVED, reasonEnded, titled, withNotSaved, withReason, type BarTitle, type TitleShown } from "../../shell/views/bar-title";

// One step of what happens to the title: a reason, the end of the oldest
// standing reason's time, or a failed write with its error.
type Step = ["reason", string] | ["ends"] | ["notSaved", string];

function after(steps: Step[]): BarTitle {
  let bar = titled("The Tale");
  for (const step of steps) {
    if (step[0] === "reason") bar = withReason(bar, step[1]);
    else if (step[0] === "ends") bar = reasonEnded(bar);
    else bar = withNotSaved(bar, step[1]);
  }
  return bar;
}

const plain: TitleShown = { text: "The Tale", trouble: false, tip: null };
const reason = (text: string): TitleShown => ({ text, trouble: true, tip: text });
const notSaved = (error: string): TitleShown => ({ text: NOT_SAVED, trouble: true, tip: `${NOT_SAVED} (${error})` });

describe("what the title shows as failures come and go", () => {
  it.each<[string, Step[], TitleShown]>([
    ["a fresh bar shows its title", [], plain],
    ["a reason shows while it stands", [["reason", "A"]], reason("A")],
    ["its time over, the title is back", [["reason", "A"], ["ends"]], plain],
    ["two reasons: the later shows while the first ends", [["reason", "A"], ["reason", "B"], ["ends"]], reason("B")],
    ["two reasons within the time end on the original title", [["reason", "A"], ["reason", "B"], ["ends"], ["ends"]], plain],
    ["a failed write shows the lasting line", [["notSaved", "disk I/O error"]], notSaved("disk I/O error")],
    ["a second failed write keeps the line, the newer error in its tooltip", [["notSaved", "one"], ["notSaved", "two"]], notSaved("two")],
    ["a reason over the not-saved line gives the line back", [["notSaved", "e"], ["reason", "A"], ["ends"]], notSaved("e")],
    ["a failed write while a reason stands is not undone when it ends", [["reason", "A"], ["notSaved", "e"], ["ends"]], notSaved("e")],
    [
      "nor by a later reason that ends after it",
      [["reason", "A"], ["notSaved", "e"], ["reason", "B"], ["ends"], ["ends"]],
      notSaved("e"),
    ],
    ["a reason over the line shows while it stands", [["notSaved", "e"], ["reason", "A"]], reason("A")],
  ])("%s", (_name, steps, shown) => {
    expect(after(steps).shown).toEqual(shown);
  });

  it("nothing stands once every reason has ended", () => {
    const bar = after([["reason", "A"], ["reason", "B"], ["ends"], ["ends"]]);
    expect(bar).toEqual(titled("The Tale"));
    // An end that comes with nothing standing changes nothing.
    expect(reasonEnded(bar)).toEqual(bar);
  });
});
