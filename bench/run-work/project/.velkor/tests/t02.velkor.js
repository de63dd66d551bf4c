/* velkor-test {"version":1,"id":"t02","name":"Catalogue 02","record":"steps","createdAt":1} */
await velkor.test("Catalogue 02", async () => {
  await velkor.step("open", async () => {
    await velkor.expect.url("/");
  });
  await velkor.step("stock", async () => {
    await velkor.expect.request({urlContains: "/api/stock.json", status: 200});
  });
});
