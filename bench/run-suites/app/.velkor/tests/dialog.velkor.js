/* velkor-test {"version":1,"id":"dialog","name":"A dismissed confirmation deletes nothing","env":"local","record":"steps","author":"human","createdAt":1765843200000} */
await velkor.test("A dismissed confirmation deletes nothing", async () => {
  await velkor.step("Open the saved lists", async () => {
    await velkor.navigate({url: velkor.url("/dialog.html")});
    await velkor.expect.visible({role: "button", name: "Delete every list"});
  });
  await velkor.step("Dismiss the confirmation", async () => {
    await velkor.click({locator: {role: "button", name: "Delete every list"}});
    await velkor.expect.text("Nothing was deleted");
    await velkor.expect.visible({text: "Spring projects"});
  });
});
