/* velkor-test {"version":1,"id":"cart","name":"The shop opens on the cart (fails on purpose)","env":"local","record":"steps","author":"human","createdAt":1765843200000,"updatedAt":1765843200000,"temporary":false,"readOnly":true} */
// This test fails on purpose, to show what a failure looks like: the shop opens on its
// catalogue, not on the cart, and the report says so with the address expected and found, a
// screenshot of the page and the page's text.
await velkor.test("The shop opens on the cart (fails on purpose)", async () => {
  await velkor.step("The cart is the first page", async () => {
    await velkor.expect.url("/cart.html", {timeoutMs: 2000});
  });
});
