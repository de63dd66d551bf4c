/* velkor-test {"version":1,"id":"catalogue","name":"The home page shows the catalogue","env":"local","record":"steps","author":"human","createdAt":1765843200000,"updatedAt":1765843200000,"temporary":false,"readOnly":true} */
await velkor.test("The home page shows the catalogue", async () => {
  await velkor.step("Open the home page", async () => {
    await velkor.expect.url("/");
    await velkor.screenshot({name: "Catalogue"});
  });
  await velkor.step("The stock figures come in", async () => {
    await velkor.expect.request({urlContains: "/api/stock.json", method: "GET", status: 200});
    await velkor.expect.noErrors();
  });
});
