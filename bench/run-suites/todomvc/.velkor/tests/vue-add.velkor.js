/* velkor-test {"version":1,"id":"vue-add","name":"vue: add two todos and complete one","env":"vue","record":"steps","author":"human","createdAt":1765843200000} */
await velkor.test("vue: add two todos and complete one", async () => {
  await velkor.step("Add two todos", async () => {
    await velkor.type({text: "Buy milk", locator: {css: "#new-todo"}, submit: true});
    await velkor.type({text: "Walk the dog", locator: {css: "#new-todo"}, submit: true});
    await velkor.expect.text("Walk the dog");
    await velkor.expect.text("2 items left");
  });
  await velkor.step("Complete the first", async () => {
    await velkor.click({locator: {css: "#todo-list li:first-child .toggle"}});
    await velkor.expect.text("1 item left");
  });
});
