/* velkor-test {"version":1,"id":"signin-enter","name":"The shopper signs in with Enter","env":"local","record":"steps","author":"human","createdAt":1765843200000} */
await velkor.test("The shopper signs in with Enter", async () => {
  await velkor.step("Open the sign-in page", async () => {
    await velkor.navigate({url: velkor.url("/signin.html")});
  });
  await velkor.step("Type and submit", async () => {
    await velkor.type({text: "shopper@example.test", locator: {css: "input[name=email]"}});
    await velkor.type({text: "bench-password-2", locator: {css: "input[name=password]"}, submit: true});
    await velkor.expect.text("Welcome back");
  });
});
