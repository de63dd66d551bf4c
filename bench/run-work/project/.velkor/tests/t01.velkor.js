/* velkor-test {"version":1,"id":"t01","name":"Catalogue 01","record":"steps","createdAt":1} */
await velkor.test("Catalogue 01", async () => {
  await velkor.step("open", async () => {
    await velkor.expect.url("/");
  });
  await velkor.step("stock", async () => {
    await velkor.expect.request({urlContains: "/api/stock.json", status: 200});
  });
});
