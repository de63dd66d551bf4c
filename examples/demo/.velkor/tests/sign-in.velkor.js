/* velkor-test {"version":1,"id":"sign-in","name":"A shopper signs in","env":"local","credentials":["shopper"],"record":"actions","author":"human","createdAt":1765843200000,"updatedAt":1765843200000,"temporary":false,"readOnly":false} */
velkor.test("A shopper signs in", async () => {
  await velkor.step("Open the sign-in form", async () => {
    await velkor.navigate({url: velkor.url("/")});
    await velkor.click({locator: {role: "link", name: "Sign in"}});
  });
  await velkor.step("Sign in", async () => {
    await velkor.fill({locator: {role: "textbox", name: "Email"}, credential: "shopper", field: "username"});
    await velkor.fill({locator: {css: "input[type=password]"}, credential: "shopper", field: "password"});
    await velkor.click({locator: {role: "button", name: "Sign in"}});
    await velkor.expect.text("Welcome back");
  });
});
