"""Readers of the files a database is made from, for make-db, one module per
format. Each reader checks its file whole and raises ToolError (ruvo2wind.io)
with a message that names the file, the line and what was wrong. Every input
is opened with ruvo2wind.io.open_input and read once. The readers give
per-residue value texts, each a blank-led row tail ending in a line end
(" 0 1 0\\n"), which the writer puts behind the residue labels of the type
files.

Modules:
  common        alphabets, type names, the id and number checks, numbered lines
  chain_table   the physico-chemical scale and this project's chain table
                (id, sequence, ss3, rsa)
  fasta         sequences; the id is the header's first word (the accession of
                a UniProt header sp|P12345|NAME); chains_of: table or FASTA
  database      a database with its prediction list: ids and chain lengths
  dssp          mkdssp 4.x output, classic format or mmCIF (_dssp_struct_summary)
  profiles      psiblast -out_ascii_pssm (pssm) and HH-suite HMMs (hhm)
  tables        long tables: id, pos, aa and named numeric columns; TSV or CSV,
                gzip allowed

Every public name of the modules is also a name of this package
(sources.read_fasta, sources.check_id, ...).
"""

from ruvo2wind.sources.common import (  # noqa: F401
    AA_COLUMNS,
    AMINO_ACIDS,
    MAX_ASA,
    MAX_ASA_OTHER,
    NUMBER,
    RESERVED_NAMES,
    SS3_OF_DSSP,
    SS8_CLASSES,
    SS_CLASSES,
    Sequence,
    THREE_LETTER,
    TYPE_NAME,
    check_id,
    check_readable,
    check_type_name,
    compare_sequence,
    count_fault,
    file_id,
    is_number,
    number_fault,
    numbered_lines,
    parse_fraction,
    read_lines,
    same_residue,
    tab_fields,
    unsafe_character,
    where,
)
from ruvo2wind.sources.chain_table import (  # noqa: F401
    CHAIN_TABLE_COLUMNS,
    ChainRow,
    SEQUENCE_LETTERS,
    TARGET_COLUMNS,
    chain_rows,
    check_chain_row,
    placeholder_targets,
    read_chain_table,
    read_scale,
)
from ruvo2wind.sources.fasta import (  # noqa: F401
    FASTA_ID_RULE,
    chains_of,
    fasta_id,
    fasta_lengths,
    fasta_records,
    read_fasta,
)
from ruvo2wind.sources.database import (  # noqa: F401
    PER_ID_FILES,
    database_lengths,
    read_id_list,
    type_file_records,
)
from ruvo2wind.sources.dssp import (  # noqa: F401
    DsspChain,
    dssp_values,
    read_dssp,
)
from ruvo2wind.sources.profiles import (  # noqa: F401
    read_hhm,
    read_pssm,
)
from ruvo2wind.sources.tables import (  # noqa: F401
    TableBlock,
    TableHead,
    open_table,
    read_table,
    recorded_type,
)
