/* velkor-test {"version":1,"id":"add-items","name":"Add items to the list","author":"human","createdAt":1765843200000} */
await velkor.test("Add items to the list", async () => {
  await velkor.step("Open the list", async () => {
    await velkor.navigate({url: velkor.url("/")});
    await velkor.expect.visible({role: "textbox", name: "New todo"});
  });
  await velkor.step("Add two items", async () => {
    await velkor.type({locator: {role: "textbox", name: "New todo"}, text: "Buy milk", submit: true});
    await velkor.type({locator: {role: "textbox", name: "New todo"}, text: "Walk the dog", submit: true});
    await velkor.expect.visible({role: "checkbox", name: "Toggle Buy milk"});
    await velkor.expect.visible({role: "checkbox", name: "Toggle Walk the dog"});
    await velkor.expect.text({css: ".todo-count"}, "2 items left");
  });
  await velkor.step("The field is empty again", async () => {
    const field = await velkor.verifyValue({locator: {role: "textbox", name: "New todo"}, value: "", exact: true});
    if (!field.pass) throw new Error("the field kept its text: " + field.evidence);
  });
});
