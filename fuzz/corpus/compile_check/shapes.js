class Cart { #items = []; add(x) { this.#items.push(x); return this; } get size() { return this.#items.length; } }
const re = /^(?<name>[a-z]+)\s*=\s*(\d{1,3})$/u;
const text = `total: ${new Cart().add(1).size} ${"\u00e9"}`;
label: for (const [k, v] of Object.entries({a: 1})) { if (v) continue label; }
return {text, ok: re.test("a = 1") ?? false, later: async () => await 0, gen: function* () { yield* [1]; }};
