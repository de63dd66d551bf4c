/* velkor-test {"version":1,"id":"signin-link","name":"The sign-in link opens the form","env":"local","record":"steps","author":"human","createdAt":1765843200000} */
await velkor.test("The sign-in link opens the form", async () => {
  await velkor.step("Follow the sign-in link", async () => {
    await velkor.click({locator: {role: "link", name: "Sign in"}});
    await velkor.expect.visible({role: "heading", name: "Sign in"});
    await velkor.expect.visible({css: "input[name=password]"});
  });
});
