await velkor.test("Add an item", async () => {
  await velkor.step("Open the list", async () => {
    await velkor.navigate({url: velkor.url("/")});
    await velkor.expect.visible({role: "textbox", name: "New todo"});
  });
  const field = await velkor.verifyValue({locator: {css: "#new"}, value: "", exact: true});
  if (!field.pass) throw new Error("the field kept its text: " + field.evidence);
});
