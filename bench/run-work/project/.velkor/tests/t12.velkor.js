/* velkor-test {"version":1,"id":"t12","name":"Catalogue 12","record":"steps","createdAt":1} */
await velkor.test("Catalogue 12", async () => {
  await velkor.step("open", async () => {
    await velkor.expect.url("/");
  });
  await velkor.step("stock", async () => {
    await velkor.expect.request({urlContains: "/api/stock.json", status: 200});
  });
});
