/* velkor-test {"version":1,"id":"signin-click","name":"The shopper signs in with the button","env":"local","record":"steps","author":"human","createdAt":1765843200000} */
await velkor.test("The shopper signs in with the button", async () => {
  await velkor.step("Open the sign-in page", async () => {
    await velkor.navigate({url: velkor.url("/signin.html")});
    await velkor.expect.text("Sign in");
  });
  await velkor.step("Fill in the form", async () => {
    await velkor.type({text: "shopper@example.test", locator: {css: "input[name=email]"}});
    await velkor.type({text: "bench-password-1", locator: {css: "input[name=password]"}});
    await velkor.click({locator: {role: "button", name: "Sign in"}});
  });
  await velkor.step("The shop welcomes the shopper", async () => {
    await velkor.expect.text("Welcome back");
  });
});
