/* velkor-test {"version":1,"id":"sandbox","name":"The script and its page reads keep to their sandbox","env":"local","record":"steps","author":"human","createdAt":1765843200000} */
await velkor.test("The script and its page reads keep to their sandbox", async () => {
  await velkor.step("The script has no timers, network or modules", async () => {
    const reachable = ["setTimeout", "fetch", "XMLHttpRequest", "require", "process", "window"]
      .filter((name) => typeof globalThis[name] !== "undefined");
    if (reachable.length) throw new Error("the script reaches " + reachable.join(", "));
  });
  await velkor.step("A page read sees the page, not its scripts or stores", async () => {
    await velkor.navigate({url: velkor.url("/about.html")});
    const edition = await velkor.evaluate({expression: "document.querySelector('h1').dataset.edition"});
    if (edition !== "2026") throw new Error("the heading's edition reads " + edition);
    const build = await velkor.evaluate({expression: "typeof window.workshopBuild"});
    if (build !== "undefined") throw new Error("the page's own variable is " + build);
    let stores = "open";
    try {
      await velkor.evaluate({expression: "localStorage.length"});
    } catch (error) {
      stores = String(error.message);
    }
    if (!stores.includes("not available")) throw new Error("localStorage answered: " + stores);
  });
});
