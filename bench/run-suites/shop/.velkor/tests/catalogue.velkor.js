/* velkor-test {"version":1,"id":"catalogue","name":"The catalogue lists the stock","env":"local","record":"steps","author":"human","createdAt":1765843200000} */
await velkor.test("The catalogue lists the stock", async () => {
  await velkor.step("Open the catalogue", async () => {
    await velkor.expect.url("/");
    await velkor.expect.visible({role: "heading", name: "Catalogue"});
  });
  await velkor.step("The stock figures come in", async () => {
    await velkor.expect.request({urlContains: "/api/stock.json", status: 200});
    await velkor.expect.text("left");
  });
});
