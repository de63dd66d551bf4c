// Findings as "file:line:column: message (rule)", one a line. A joined file with a map beside
// it (file.parts, written by the build's join) is told in the part the line came from.
import { existsSync, readFileSync } from "node:fs";
import { relative } from "node:path";

function partsOf(file) {
  const map = file + ".parts";
  if (!existsSync(map)) return null;
  return readFileSync(map, "utf8")
    .split("\n")
    .filter((line) => line !== "")
    .map((line) => {
      const tab = line.indexOf("\t");
      return { first: Number(line.slice(0, tab)), path: line.slice(tab + 1) };
    });
}

function place(file, parts, line) {
  if (parts === null || !line) return { path: file, line };
  let at = parts[0];
  for (const part of parts) if (part.first <= line) at = part;
  return { path: at.path, line: line - at.first + 1 };
}

export default function format(results) {
  const out = [];
  for (const result of results) {
    const parts = partsOf(result.filePath);
    for (const m of result.messages) {
      const where = place(result.filePath, parts, m.line);
      const name = relative(process.cwd(), where.path);
      out.push(`${name}:${where.line ?? 0}:${m.column ?? 0}: ${m.message} (${m.ruleId ?? "parse"})`);
    }
  }
  return out.join("\n");
}
