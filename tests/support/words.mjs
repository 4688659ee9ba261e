// Distinct letter-only words for word-list tests and benchmarks: a, b, …, z, ba, bb, …
// Self-contained, so a benchmark can hand its source to the page.
export function alphaWord(i) {
  let s = '';
  do {
    s = String.fromCharCode(97 + (i % 26)) + s;
    i = Math.floor(i / 26);
  } while (i > 0);
  return s;
}
