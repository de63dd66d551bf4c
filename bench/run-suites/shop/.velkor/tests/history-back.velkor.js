/* velkor-test {"version":1,"id":"history-back","name":"Going back returns to the catalogue","env":"local","record":"steps","author":"human","createdAt":1765843200000} */
await velkor.test("Going back returns to the catalogue", async () => {
  await velkor.step("Open the cart", async () => {
    await velkor.navigate({url: velkor.url("/cart.html")});
    await velkor.expect.url("/cart.html");
  });
  await velkor.step("Go back", async () => {
    await velkor.back({});
    await velkor.expect.visible({role: "heading", name: "Catalogue"});
  });
});
