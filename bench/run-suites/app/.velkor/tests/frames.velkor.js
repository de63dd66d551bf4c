/* velkor-test {"version":1,"id":"frames","name":"Tools go from a shelf in a frame to the basket","env":"local","record":"steps","author":"human","createdAt":1765843200000} */
await velkor.test("Tools go from a shelf in a frame to the basket", async () => {
  await velkor.step("Open the basket", async () => {
    await velkor.navigate({url: velkor.url("/frames.html")});
    await velkor.expect.visible({text: "The basket is empty"});
  });
  await velkor.step("Add a plane from the shelf", async () => {
    await velkor.click({locator: {role: "button", name: "Add Hand plane"}});
    await velkor.expect.visible({text: "1 in the basket: Hand plane"});
  });
  await velkor.step("Add the chisels", async () => {
    await velkor.click({locator: {role: "button", name: "Add Chisel set"}});
    await velkor.expect.visible({text: "2 in the basket: Hand plane, Chisel set"});
  });
});
