/* velkor-test {"version":1,"id":"journey","name":"A shopper looks around and signs in","env":"local","record":"steps","author":"human","createdAt":1765843200000} */
await velkor.test("A shopper looks around and signs in", async () => {
  await velkor.step("Look at the cart", async () => {
    await velkor.click({locator: {role: "link", name: "Cart"}});
    await velkor.expect.text("Your cart is empty");
  });
  await velkor.step("Back to the catalogue", async () => {
    await velkor.click({locator: {role: "link", name: "Back to the catalogue"}});
    await velkor.expect.text("Green teapot");
  });
  await velkor.step("Open the sign-in form", async () => {
    await velkor.click({locator: {role: "link", name: "Sign in"}});
    await velkor.expect.visible({css: "input[name=email]"});
  });
  await velkor.step("Sign in", async () => {
    await velkor.type({text: "shopper@example.test", locator: {css: "input[name=email]"}});
    await velkor.type({text: "bench-password-3", locator: {css: "input[name=password]"}, submit: true});
    await velkor.expect.text("Welcome back");
  });
});
