/* velkor-test {"version":1,"id":"t03","name":"Catalogue 03","record":"steps","createdAt":1} */
await velkor.test("Catalogue 03", async () => {
  await velkor.step("open", async () => {
    await velkor.expect.url("/");
  });
  await velkor.step("stock", async () => {
    await velkor.expect.request({urlContains: "/api/stock.json", status: 200});
  });
});
