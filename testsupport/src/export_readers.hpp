#pragma once
// What the real readers must find in a guide export: python3's zipfile and XML parser over a
// docx, and the status text the HTML page's Copy button leaves once it ran.
#include <string>

namespace velkor::testing {

/// python3 over a docx (argv[1]): the archive is sound, every XML part parses, every
/// relationship and picture reference resolves, every part has a content type, and, when
/// argv[2] is given, core.xml holds it. Prints the number of parts and of pictures.
inline constexpr const char* kDocxCheckScript = R"PY(
import sys, zipfile, posixpath
from xml.dom import minidom
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
names = z.namelist()
for n in names:
    if n.endswith('.xml') or n.endswith('.rels'):
        minidom.parseString(z.read(n))
for n in names:
    if n.endswith('.rels'):
        base = posixpath.dirname(posixpath.dirname(n))
        for rel in minidom.parseString(z.read(n)).getElementsByTagName('Relationship'):
            target = posixpath.normpath(posixpath.join(base, rel.getAttribute('Target')))
            assert target in names, (n, target)
rels = {r.getAttribute('Id') for r in minidom.parseString(z.read('word/_rels/document.xml.rels')).getElementsByTagName('Relationship')}
body = minidom.parseString(z.read('word/document.xml'))
blips = body.getElementsByTagName('a:blip')
assert blips and all(b.getAttribute('r:embed') in rels for b in blips)
ct = minidom.parseString(z.read('[Content_Types].xml'))
defaults = {d.getAttribute('Extension') for d in ct.getElementsByTagName('Default')}
overrides = {o.getAttribute('PartName') for o in ct.getElementsByTagName('Override')}
for n in names:
    assert '/' + n in overrides or n.rsplit('.', 1)[-1] in defaults, n
if len(sys.argv) > 2:
    assert sys.argv[2] in z.read('docProps/core.xml').decode()
print(len(names), len(blips))
)PY";

/// Whether a status text is one the page's Copy button gives after it ran.
inline bool copy_button_ran(const std::string& status) {
  return status == "Copied. Paste it into the page." ||
         status ==
             "Could not copy automatically: the guide is selected, press Ctrl+C (Cmd+C on a Mac).";
}

}  // namespace velkor::testing
