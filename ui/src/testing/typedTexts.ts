// Texts a user may type into a number field that must never be read as a
// number: each is refused with a sentence, never taken as 0 or as another
// number than the one shown.
export const REFUSED_TEXTS = ["0x10", "1,5", "Infinity", ".", "１", "-1", "1e3", "5O", "$5", "1.2.3", "NaN"] as const;

// Plain decimals, read as the number they show.
export const PLAIN_TEXTS: [string, number][] = [
  ["5", 5],
  ["1.5", 1.5],
  [" 0.00413585 ", 0.00413585],
  [".5", 0.5],
  ["2.", 2],
  ["60000", 60000],
];
