/* velkor-test {"version":1,"id":"screenshots","name":"Named pictures of the catalogue and the basket","env":"local","record":"steps","author":"human","createdAt":1765843200000} */
await velkor.test("Named pictures of the catalogue and the basket", async () => {
  await velkor.step("Picture the catalogue", async () => {
    await velkor.expect.text("Chisel set");
    await velkor.screenshot({name: "catalogue"});
    await velkor.screenshot({name: "catalogue-page", fullPage: true});
  });
  await velkor.step("Picture the basket", async () => {
    await velkor.navigate({url: velkor.url("/frames.html")});
    await velkor.expect.visible({text: "The basket is empty"});
    await velkor.screenshot({name: "basket"});
  });
});
