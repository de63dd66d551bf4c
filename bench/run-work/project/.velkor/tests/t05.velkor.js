/* velkor-test {"version":1,"id":"t05","name":"Catalogue 05","record":"steps","createdAt":1} */
await velkor.test("Catalogue 05", async () => {
  await velkor.step("open", async () => {
    await velkor.expect.url("/");
  });
  await velkor.step("stock", async () => {
    await velkor.expect.request({urlContains: "/api/stock.json", status: 200});
  });
});
