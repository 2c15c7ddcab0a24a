"""Compares two workbooks cell by cell: value, value type and bold mark of every cell of every
sheet, in sheet order. Cells named on the command line after the two files (SHEET!CELL) are
left out. Prints each difference; exits 1 when there is one."""
import sys

import openpyxl


def cells(path):
    # The name ends in .xls: openpyxl takes the content only from a file object.
    with open(path, "rb") as f:
        book = openpyxl.load_workbook(f)
    out = {}
    for sheet in book.worksheets:
        for row in sheet.iter_rows():
            for c in row:
                if c.value is None and not c.font.b:
                    continue
                out[(sheet.title, c.coordinate)] = (type(c.value).__name__, c.value, bool(c.font.b))
    return book.sheetnames, out


def main():
    left_path, right_path, *skipped = sys.argv[1:]
    skip = {tuple(s.split("!", 1)) for s in skipped}
    left_names, left = cells(left_path)
    right_names, right = cells(right_path)
    differences = []
    if left_names != right_names:
        differences.append(f"sheets {left_names} != {right_names}")
    for key in sorted(set(left) | set(right)):
        if key in skip:
            continue
        if left.get(key) != right.get(key):
            differences.append(f"{key[0]}!{key[1]}: {left.get(key)!r} != {right.get(key)!r}")
    for d in differences[:50]:
        print(d)
    total = sum(1 for k in left if k not in skip)
    print(f"{total} cells compared, {len(differences)} differences")
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main())
