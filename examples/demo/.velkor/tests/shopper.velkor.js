/* velkor-test {"version":1,"id":"shopper","name":"The shopper signs in","env":"local","credentials":["shopper"],"record":"steps","author":"human","createdAt":1765843200000,"updatedAt":1765843200000,"temporary":false,"readOnly":true} */
await velkor.test("The shopper signs in", async () => {
  await velkor.step("Open the sign-in page", async () => {
    await velkor.navigate({url: velkor.url("/signin.html")});
    await velkor.expect.text("Sign in");
  });
  await velkor.step("Type the shopper's credential", async () => {
    // The password comes from the environment and is typed into the page; the script and the
    // report never see it.
    await velkor.type({credential: "shopper", field: "username", locator: {css: "input[name=email]"}});
    await velkor.type({credential: "shopper", field: "password", locator: {css: "input[name=password]"}});
    await velkor.click({locator: {css: "button[type=submit]"}});
  });
  await velkor.step("The shop welcomes the shopper", async () => {
    await velkor.expect.text("Welcome back");
  });
});
