// ---- the page's stores, barred from the library's world --------------------------------------
// Code a test gives (evaluate) runs in the library's world, which sees the page's DOM but must
// not reach the page's session: its cookies, its storage, its databases and caches. So this
// world's accessors for them are replaced by ones that throw, on its window and, the first time
// the library reaches one through a frame element, on each same-origin frame's window; the
// page's own world keeps them. This is the library's one side effect at load and depends on
// nothing else of it, so it runs first, before any code of the library or of a test can read
// a store.

const STORAGE_NAMES = ['localStorage', 'sessionStorage', 'indexedDB', 'cookieStore', 'caches'];
const neutered = new WeakSet();

function barProperty(obj, prop, what) {
  try {
    const thrower = function () { throw new Error(what + ' is not available to the Velkor developer agent'); };
    Object.defineProperty(obj, prop, { get: thrower, set: thrower, configurable: false });
  } catch (e) { /* a property that cannot be redefined is left alone */ }
}

function neuterWindow(w) {
  try {
    if (!w || neutered.has(w)) return;
    neutered.add(w);
    if (w.Document) barProperty(w.Document.prototype, 'cookie', 'document.cookie');
    for (const n of STORAGE_NAMES) {
      barProperty(w, n, n);
      if (w.Window) barProperty(w.Window.prototype, n, n);
    }
  } catch (e) { /* another origin: nothing to do */ }
}

function wrapFrameGetter(proto, prop) {
  try {
    const d = Object.getOwnPropertyDescriptor(proto, prop);
    if (!d || !d.get || !d.configurable) return;
    const orig = d.get;
    Object.defineProperty(proto, prop, {
      configurable: true, enumerable: d.enumerable,
      get: function () {
        const v = orig.call(this);
        try {
          if (v) neuterWindow(prop === 'contentDocument' ? v.defaultView : v);
        } catch (e) { /* cross-origin */ }
        return v;
      },
    });
  } catch (e) { /* best effort */ }
}

neuterWindow(window);
for (const C of [window.HTMLIFrameElement, window.HTMLFrameElement]) {
  if (!C) continue;
  wrapFrameGetter(C.prototype, 'contentDocument');
  wrapFrameGetter(C.prototype, 'contentWindow');
}
