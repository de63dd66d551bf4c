/* velkor-test {"version":1,"id":"backbone-filter","name":"backbone: filter and clear completed todos","env":"backbone","record":"steps","author":"human","createdAt":1765843200000} */
await velkor.test("backbone: filter and clear completed todos", async () => {
  await velkor.step("Add two todos and complete one", async () => {
    await velkor.type({text: "Buy milk", locator: {css: "#new-todo"}, submit: true});
    await velkor.type({text: "Walk the dog", locator: {css: "#new-todo"}, submit: true});
    await velkor.click({locator: {css: "#todo-list li:first-child .toggle"}});
  });
  await velkor.step("Show the active todos", async () => {
    await velkor.click({locator: {role: "link", name: "Active"}});
    await velkor.expect.visible({text: "Walk the dog"});
    await velkor.expect.hidden({text: "Buy milk"});
  });
  await velkor.step("Clear the completed todos", async () => {
    await velkor.click({locator: {role: "link", name: "All"}});
    await velkor.click({locator: {css: "#clear-completed"}});
    await velkor.expect.hidden({text: "Buy milk"});
    await velkor.expect.text("1 item left");
  });
});
