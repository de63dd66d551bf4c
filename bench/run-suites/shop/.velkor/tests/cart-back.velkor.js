/* velkor-test {"version":1,"id":"cart-back","name":"The cart leads back to the catalogue","env":"local","record":"steps","author":"human","createdAt":1765843200000} */
await velkor.test("The cart leads back to the catalogue", async () => {
  await velkor.step("Open the cart", async () => {
    await velkor.navigate({url: velkor.url("/cart.html")});
    await velkor.expect.visible({role: "heading", name: "Your cart"});
  });
  await velkor.step("Back to the catalogue", async () => {
    await velkor.click({locator: {role: "link", name: "Back to the catalogue"}});
    await velkor.expect.url("/index.html");
    await velkor.expect.visible({role: "heading", name: "Catalogue"});
  });
});
