/* velkor-test {"version":1,"id":"filter-items","name":"Filter the list","author":"human","createdAt":1765843200000} */
const titles = ["Buy milk", "Walk the dog", "Read a book"];

await velkor.test("Filter the list", async () => {
  await velkor.step("Add three items and complete one", async () => {
    for (const title of titles) {
      await velkor.type({locator: {role: "textbox", name: "New todo"}, text: title, submit: true});
    }
    await velkor.click({locator: {role: "checkbox", name: "Toggle Buy milk"}});
  });
  await velkor.step("Active shows what is left", async () => {
    await velkor.click({locator: {role: "link", name: "Active"}});
    await velkor.expect.url("#/active");
    await velkor.expect.hidden({text: "Buy milk"});
    await velkor.expect.visible({text: "Walk the dog"});
  });
  await velkor.step("Completed shows what is done", async () => {
    await velkor.click({locator: {role: "link", name: "Completed"}});
    await velkor.expect.url(/#\/completed$/);
    await velkor.expect.visible({text: "Buy milk"});
    await velkor.expect.hidden({text: "Read a book"});
  });
  await velkor.step("All shows every item", async () => {
    await velkor.click({locator: {role: "link", name: "All"}});
    // The list is drawn again after the address changes: wait for it before counting.
    await velkor.expect.visible({text: "Read a book"});
    const {count} = await velkor.find({role: "checkbox"});
    if (count !== titles.length) throw new Error(`expected ${titles.length} items, found ${count}`);
  });
});
