/* velkor-test {"version":1,"id":"items","name":"The catalogue shows both items without errors","env":"local","record":"steps","author":"human","createdAt":1765843200000} */
await velkor.test("The catalogue shows both items without errors", async () => {
  await velkor.step("Both items are listed", async () => {
    await velkor.expect.visible({text: "Blue mug"});
    await velkor.expect.visible({text: "Green teapot"});
  });
  await velkor.step("The page reports no errors", async () => {
    await velkor.expect.noErrors();
  });
});
