/* velkor-test {"version":1,"id":"order","name":"An order is sent by the form's fetch","env":"local","record":"steps","author":"human","createdAt":1765843200000} */
await velkor.test("An order is sent by the form's fetch", async () => {
  await velkor.step("Open the order form", async () => {
    await velkor.navigate({url: velkor.url("/order.html")});
  });
  await velkor.step("Fill the form and send it with Enter", async () => {
    await velkor.type({text: "Hand plane", locator: {role: "textbox", name: "Tool"}});
    await velkor.type({text: "2", locator: {css: "#quantity"}});
    await velkor.pressKey({key: "Enter"});
    await velkor.expect.request({urlContains: "/api/order", method: "POST", status: 200});
    await velkor.expect.text("2 × Hand plane");
  });
});
