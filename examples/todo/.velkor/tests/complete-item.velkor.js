/* velkor-test {"version":1,"id":"complete-item","name":"Complete an item and clear it","author":"human","createdAt":1765843200000} */
await velkor.test("Complete an item and clear it", async () => {
  await velkor.step("Add two items", async () => {
    for (const title of ["Buy milk", "Walk the dog"]) {
      await velkor.type({locator: {role: "textbox", name: "New todo"}, text: title, submit: true});
    }
    await velkor.expect.text({css: ".todo-count"}, "2 items left");
  });
  await velkor.step("Tick the first one", async () => {
    await velkor.click({locator: {role: "checkbox", name: "Toggle Buy milk"}});
    await velkor.expect.text({css: ".todo-count"}, "1 item left");
    const box = await velkor.verifyElement({role: "checkbox", name: "Toggle Buy milk", state: "checked"});
    if (!box.pass) throw new Error("the box is not ticked: " + box.evidence);
  });
  await velkor.step("Clear the completed item", async () => {
    await velkor.click({locator: {role: "button", name: "Clear completed"}});
    await velkor.expect.hidden({text: "Buy milk"});
    await velkor.expect.visible({text: "Walk the dog"});
    await velkor.expect.hidden({role: "button", name: "Clear completed"});
  });
});
