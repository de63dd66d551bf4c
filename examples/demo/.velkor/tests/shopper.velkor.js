/* velkor-test {"version":1,"id":"shopper","name":"The shopper's account is ready","env":"local","credentials":["shopper"],"record":"steps","author":"human","createdAt":1765843200000,"updatedAt":1765843200000,"temporary":false,"readOnly":true} */
await velkor.test("The shopper's account is ready", async () => {
  await velkor.step("The credential comes from the environment", async () => {
    // The password itself never reaches the script: it can only be typed into a page.
    const shopper = velkor.credential("shopper");
    if (shopper.username !== "shopper@example.test") throw new Error("unexpected shopper " + shopper.username);
    if (!shopper.fields.includes("password")) throw new Error("the shopper has no password");
  });
  await velkor.step("The shop is reachable", async () => {
    await velkor.expect.url(velkor.url("/"));
  });
});
