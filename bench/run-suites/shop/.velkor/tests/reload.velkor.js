/* velkor-test {"version":1,"id":"reload","name":"The catalogue survives a reload","env":"local","record":"steps","author":"human","createdAt":1765843200000} */
await velkor.test("The catalogue survives a reload", async () => {
  await velkor.step("Reload the catalogue", async () => {
    await velkor.reload({});
    await velkor.expect.visible({role: "heading", name: "Catalogue"});
    await velkor.expect.text("Blue mug");
  });
});
