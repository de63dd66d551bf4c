/* velkor-test {"version":1,"id":"signin","name":"A member signs in with the saved credential","env":"local","record":"steps","author":"human","createdAt":1765843200000,"credentials":["member"]} */
await velkor.test("A member signs in with the saved credential", async () => {
  await velkor.step("Open the sign-in form", async () => {
    await velkor.navigate({url: velkor.url("/signin.html")});
  });
  await velkor.step("Sign in", async () => {
    await velkor.fill({locator: {role: "textbox", name: "Email"}, credential: "member", field: "username"});
    await velkor.fill({locator: {css: "#password"}, credential: "member"});
    await velkor.click({locator: {role: "button", name: "Sign in"}});
    await velkor.expect.text("Signed in as member@example.test");
  });
});
