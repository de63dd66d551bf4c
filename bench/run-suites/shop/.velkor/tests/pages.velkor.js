/* velkor-test {"version":1,"id":"pages","name":"Each page of the shop opens","env":"local","record":"steps","author":"human","createdAt":1765843200000} */
await velkor.test("Each page of the shop opens", async () => {
  await velkor.step("The cart", async () => {
    await velkor.navigate({url: velkor.url("/cart.html")});
    await velkor.expect.text("Your cart is empty");
  });
  await velkor.step("The sign-in page", async () => {
    await velkor.navigate({url: velkor.url("/signin.html")});
    await velkor.expect.visible({role: "heading", name: "Sign in"});
  });
  await velkor.step("The catalogue", async () => {
    await velkor.navigate({url: velkor.url("/")});
    await velkor.expect.text("Blue mug");
  });
});
