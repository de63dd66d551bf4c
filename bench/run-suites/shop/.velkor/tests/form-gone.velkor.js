/* velkor-test {"version":1,"id":"form-gone","name":"The form goes away once signed in","env":"local","record":"steps","author":"human","createdAt":1765843200000} */
await velkor.test("The form goes away once signed in", async () => {
  await velkor.step("Open the sign-in page", async () => {
    await velkor.navigate({url: velkor.url("/signin.html")});
    await velkor.expect.visible({role: "button", name: "Sign in"});
  });
  await velkor.step("Sign in", async () => {
    await velkor.type({text: "shopper@example.test", locator: {css: "input[name=email]"}});
    await velkor.click({locator: {role: "button", name: "Sign in"}});
  });
  await velkor.step("The form is gone", async () => {
    await velkor.expect.hidden({css: "form"});
    await velkor.expect.text("Welcome back");
  });
});
