/* velkor-test {"version":1,"id":"slow","name":"The monthly report loads slowly","env":"local","record":"steps","author":"human","createdAt":1765843200000} */
await velkor.test("The monthly report loads slowly", async () => {
  await velkor.step("Open the report", async () => {
    await velkor.navigate({url: velkor.url("/slow.html")});
    await velkor.expect.text("42 orders this month");
  });
  await velkor.step("Back to the catalogue", async () => {
    await velkor.click({locator: {role: "link", name: "Catalogue"}});
    await velkor.expect.text("Marking gauge");
  });
});
