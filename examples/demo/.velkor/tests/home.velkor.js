/* velkor-test {"version":1,"id":"home","name":"The home page shows the catalogue","env":"local","record":"steps","author":"human","createdAt":1765843200000,"updatedAt":1765843200000,"temporary":false,"readOnly":true} */
velkor.test("The home page shows the catalogue", async () => {
  await velkor.step("Open the home page", async () => {
    await velkor.navigate({url: velkor.url("/")});
  });
  await velkor.step("See the catalogue", async () => {
    await velkor.expect.visible({role: "heading", name: "Catalogue"});
    await velkor.expect.text("Blue mug");
  });
});
