/* velkor-test {"version":1,"id":"cart-link","name":"The cart link opens the empty cart","env":"local","record":"steps","author":"human","createdAt":1765843200000} */
await velkor.test("The cart link opens the empty cart", async () => {
  await velkor.step("Open the cart", async () => {
    await velkor.click({locator: {role: "link", name: "Cart"}});
    await velkor.expect.url("/cart.html");
  });
  await velkor.step("The cart is empty", async () => {
    await velkor.expect.text("Your cart is empty");
  });
});
