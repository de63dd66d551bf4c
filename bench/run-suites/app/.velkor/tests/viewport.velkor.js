/* velkor-test {"version":1,"id":"viewport","name":"On a narrow screen the menu opens the links","env":"local","record":"steps","author":"human","createdAt":1765843200000,"viewports":[{"name":"narrow","width":480,"height":800}]} */
await velkor.test("On a narrow screen the menu opens the links", async () => {
  await velkor.step("Open the narrow layout", async () => {
    await velkor.navigate({url: velkor.url("/narrow.html")});
    await velkor.expect.text("Narrow layout");
    await velkor.expect.hidden({role: "link", name: "Order"});
  });
  await velkor.step("Open the menu and follow a link", async () => {
    await velkor.click({locator: {role: "button", name: "Menu"}});
    await velkor.click({locator: {role: "link", name: "Order"}});
    await velkor.expect.url("/order.html");
  });
});
