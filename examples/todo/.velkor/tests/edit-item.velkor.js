/* velkor-test {"version":1,"id":"edit-item","name":"Rename an item","author":"human","createdAt":1765843200000} */
await velkor.test("Rename an item", async () => {
  await velkor.step("Add an item", async () => {
    await velkor.type({locator: {role: "textbox", name: "New todo"}, text: "Buy milk", submit: true});
  });
  await velkor.step("Double-click it and type a new title", async () => {
    await velkor.click({locator: {css: ".todo-list label", text: "Buy milk"}, doubleClick: true});
    // type replaces the field's text; submit presses Enter.
    await velkor.type({locator: {role: "textbox", name: "Edit Buy milk"}, text: "Buy oat milk", submit: true});
    await velkor.expect.visible({role: "checkbox", name: "Toggle Buy oat milk"});
    await velkor.expect.text({css: ".todo-count"}, "1 item left");
  });
  await velkor.step("Escape keeps the old title", async () => {
    await velkor.click({locator: {css: ".todo-list label"}, doubleClick: true});
    await velkor.type({locator: {role: "textbox", name: "Edit Buy oat milk"}, text: "Something else"});
    await velkor.pressKey({key: "Escape"});
    await velkor.expect.text({css: ".todo-list"}, "Buy oat milk");
    await velkor.expect.hidden({text: "Something else"});
  });
});
